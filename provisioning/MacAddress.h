#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace provisioning {

// Six groups of two hex digits joined by colons, either case. Nothing else:
// no spaces, no dashes.
bool IsWellFormedMac(const QString &text);

// Shown when no next address is left ("no more can be used").
inline const QString kMacExhausted = QString::fromUtf8("더이사용할수없습니다.");

// The next address: the last three octets count up as one 24-bit number with
// carries; the first nine characters (three octets and their colon) are kept
// as written, the last three octets come out in upper case. nullopt after
// ..:FF:FF:FF, and for text that is not a well-formed address.
std::optional<QString> NextMacAddress(const QString &text);

// Where a stands to b in one range (the same first three octets, either
// case): negative, zero or positive as a's last three octets, read as one
// 24-bit number, are lower, equal or higher. nullopt when the first three
// octets differ or either text is not a well-formed address.
std::optional<int> CompareMacInRange(const QString &a, const QString &b);

// The address as one 48-bit number, first octet most significant
// ("00:11:22:33:44:55" is 0x001122334455); nullopt for text that is not a
// well-formed address.
std::optional<quint64> MacToNumber(const QString &text);
// The address of a 48-bit number, upper case ("00:11:22:33:44:55").
QString MacFromNumber(quint64 number);
// Whether the address is a group (multicast) address, which no board may
// have as its own: the lowest bit of the first octet is set.
bool IsGroupMac(quint64 number);

// The one rule for an address a board may have as its own: not a group
// address (the broadcast address is one), not all zero. Empty when the
// address is usable, else why not, naming the address.
QString UnusableBoardMacReason(quint64 number);
inline bool IsUsableBoardMac(quint64 number)
{
    return UnusableBoardMacReason(number).isEmpty();
}

} // namespace provisioning
