/*
 * Checks, counts, compares and converts MAC addresses held as text. The functions that take text
 * test it with IsWellFormedMac() first, and the fixed positions and hex conversions after that
 * rely on it. Counting and comparing use only the last three octets as a 24-bit number, while the
 * rules for a board's own address work on the full 48-bit number.
 */
#include "provisioning/MacAddress.h"

namespace provisioning {

namespace {

constexpr int kOctetCount = 6;
constexpr qsizetype kMacLength = kOctetCount * 3 - 1; // "xx:" × 5 + "xx"
constexpr qsizetype kPrefixLength = 9;                // "xx:xx:xx:"
constexpr quint32 kLastSerial = 0xFFFFFF;
constexpr int kFirstOctetShift = 40;
constexpr quint64 kBroadcast = 0xFFFFFFFFFFFFu;

// Compares with ASCII ranges, so digits of other scripts, which QChar::isDigit() would accept, are
// turned down.
bool IsHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// The last three octets of a well-formed address, as one number:
// "..:33:44:55" → 0x334455.
quint32 SerialOf(const QString &mac)
{
    QString lowHalf = mac.mid(kPrefixLength);
    lowHalf.remove(QLatin1Char(':'));
    return lowHalf.toUInt(nullptr, 16);
}

} // namespace

bool IsWellFormedMac(const QString &text)
{
    if (text.size() != kMacLength)
        return false;
    for (qsizetype i = 0; i < kMacLength; ++i) {
        // Counting from 0, the colons stand at 2, 5, 8, 11 and 14, where the remainder is 2.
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

    const quint32 serial = SerialOf(text);
    // Stops at FF:FF:FF, as one more would need a 25th bit and the prefix is not to change.
    if (serial >= kLastSerial)
        return std::nullopt;

    const quint32 next = serial + 1;
    QString result = text.left(kPrefixLength);
    // Writes the octets from the highest down: ..:33:44:FF is 0x3344FF, the next is 0x334500, and
    // the loop appends 33, 45 and 00. The prefix already ends in a colon.
    for (int shift = 16; shift >= 0; shift -= 8) {
        result += QStringLiteral("%1").arg((next >> shift) & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
        if (shift > 0)
            result += QLatin1Char(':');
    }
    return result;
}

std::optional<int> CompareMacInRange(const QString &a, const QString &b)
{
    if (!IsWellFormedMac(a) || !IsWellFormedMac(b)
        || a.left(kPrefixLength).compare(b.left(kPrefixLength), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const quint32 serialA = SerialOf(a);
    const quint32 serialB = SerialOf(b);
    return serialA < serialB ? -1 : serialA > serialB ? 1 : 0;
}

std::optional<quint64> MacToNumber(const QString &text)
{
    if (!IsWellFormedMac(text))
        return std::nullopt;
    QString digits = text;
    digits.remove(QLatin1Char(':'));
    bool ok = false;
    const quint64 number = digits.toULongLong(&ok, 16);
    return ok ? std::optional<quint64>(number) : std::nullopt;
}

// Bits above the 48th are ignored. Each octet is padded to two digits, so 0x0A gives "0A" and the
// result is well formed.
QString MacFromNumber(quint64 number)
{
    QString text;
    for (int shift = kFirstOctetShift; shift >= 0; shift -= 8) {
        text += QStringLiteral("%1").arg((number >> shift) & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
        if (shift > 0)
            text += QLatin1Char(':');
    }
    return text;
}

bool IsGroupMac(quint64 number)
{
    return ((number >> kFirstOctetShift) & 1) != 0;
}

QString UnusableBoardMacReason(quint64 number)
{
    const QString address = MacFromNumber(number);
    // The broadcast address also has the group bit set, so it is tested before the group rule to
    // get its own text.
    if (number == kBroadcast)
        return QStringLiteral("%1 is the broadcast address, which no board may have as its own.").arg(address);
    if (IsGroupMac(number))
        return QStringLiteral("%1 is a group (multicast) address, which no board may have as its own: the first "
                              "octet must be even.")
            .arg(address);
    if (number == 0)
        return QStringLiteral("%1 is no board's address: it is all zero.").arg(address);
    return {};
}

} // namespace provisioning
