#include "provisioning/MacAddress.h"

namespace provisioning {

namespace {

constexpr int kOctetCount = 6;
constexpr qsizetype kMacLength = kOctetCount * 3 - 1; // "xx:" × 5 + "xx"
constexpr qsizetype kPrefixLength = 9;                  // "xx:xx:xx:"
constexpr quint32 kLastSerial = 0xFFFFFF;

bool IsHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

} // namespace

bool IsWellFormedMac(const QString &text)
{
    if (text.size() != kMacLength)
        return false;
    for (qsizetype i = 0; i < kMacLength; ++i) {
        const bool colonHere = i % 3 == 2;
        if (colonHere ? text.at(i) != QLatin1Char(':') : !IsHexDigit(text.at(i)))
            return false;
    }
    return true;
}

std::optional<QString> NextMacAddress(const QString &text)
{
    if (!IsWellFormedMac(text))
        return std::nullopt;

    // The last three octets, as one number: "33:44:55" → 0x334455.
    QString lowHalf = text.mid(kPrefixLength);
    lowHalf.remove(QLatin1Char(':'));
    bool ok = false;
    const quint32 serial = lowHalf.toUInt(&ok, 16);
    if (!ok || serial >= kLastSerial)
        return std::nullopt;

    const quint32 next = serial + 1;
    QString result = text.left(kPrefixLength);
    for (int shift = 16; shift >= 0; shift -= 8) {
        result += QStringLiteral("%1").arg((next >> shift) & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
        if (shift > 0)
            result += QLatin1Char(':');
    }
    return result;
}

} // namespace provisioning
