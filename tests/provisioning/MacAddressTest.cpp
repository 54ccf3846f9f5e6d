/*
 * Checks the MAC address helpers with tables of literal inputs and expected results: stepping to
 * the next address, validating text, comparing within a range, converting to and from a number,
 * and judging whether a board may use an address. Two readings of an address run through the
 * tests. Stepping and comparing work on the last three octets under a fixed prefix, while the
 * numeric form covers all 48 bits and feeds the group and usability rules. Malformed text must
 * come back as an empty optional wherever one is returned.
 */
#include "provisioning/MacAddress.h"

#include <gtest/gtest.h>

#include <string>

using namespace provisioning;

namespace {

std::string Next(const char *mac)
{
    const std::optional<QString> next = NextMacAddress(QString::fromUtf8(mac));
    return next ? next->toStdString() : std::string("<none>");
}

} // namespace

TEST(NextMacAddress, CountsTheLastThreeOctetsWithCarries)
{
    struct Case
    {
        const char *mac;
        const char *next;
    };
    // The last three octets act as one 24-bit number: 33:FF:FF plus one is 34:00:00. They are
    // written back in upper case, while the prefix keeps the case it came in, so aa:bb:cc:00:00:09
    // gives aa:bb:cc:00:00:0A.
    const Case cases[] = {
        {"00:11:22:33:44:FE", "00:11:22:33:44:FF"},
        {"00:11:22:33:44:FF", "00:11:22:33:45:00"},
        {"00:11:22:33:FF:FF", "00:11:22:34:00:00"},
        {"00:11:22:ff:ff:fe", "00:11:22:FF:FF:FF"},
        {"AA:BB:CC:DD:EE:0F", "AA:BB:CC:DD:EE:10"},
        {"00:00:00:00:00:00", "00:00:00:00:00:01"},
        {"aa:bb:cc:00:00:09", "aa:bb:cc:00:00:0A"},
        {"Aa:bB:cC:0a:0b:0c", "Aa:bB:cC:0A:0B:0D"},
        // The first three octets never take a carry.
        {"00:11:FF:FF:FF:FE", "00:11:FF:FF:FF:FF"},
        {"FF:FF:FE:7F:FF:FF", "FF:FF:FE:80:00:00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mac);
        EXPECT_EQ(Next(c.mac), c.next);
    }
}

// With the last three octets at FF:FF:FF there is no successor, whatever the prefix or the letter
// case; the count does not wrap to zero.
TEST(NextMacAddress, NothingAfterTheLastAddress)
{
    for (const char *mac : {"00:11:22:FF:FF:FF", "00:11:22:ff:ff:ff", "FF:FF:FF:FF:FF:FF"}) {
        SCOPED_TRACE(mac);
        EXPECT_FALSE(NextMacAddress(QString::fromUtf8(mac)).has_value());
    }
}

TEST(IsWellFormedMac, SixPairsOfHexDigitsJoinedByColons)
{
    for (const char *mac : {"00:11:22:33:44:55", "aa:BB:cc:DD:ee:FF", "00:00:00:00:00:00", "ff:ff:ff:ff:ff:ff"}) {
        SCOPED_TRACE(mac);
        EXPECT_TRUE(IsWellFormedMac(QString::fromUtf8(mac)));
    }
}

TEST(IsWellFormedMac, RefusesEverythingElse)
{
    // Several entries have the right length of 17 characters and fail only on where the colons
    // stand, such as "0:11:22:33:44:555". "+0" and "0x" are there because lenient number parsers
    // accept a sign or a base prefix.
    const QString malformed[] = {
        QStringLiteral("00:11:22:33:44:5G"),
        QStringLiteral("001122334455"),
        QStringLiteral("12:34"),
        QString(),
        QStringLiteral(" 00:11:22:33:44:55"),
        QStringLiteral("00:11:22:33:44:55 "),
        QStringLiteral("00-11-22-33-44-55"),
        QStringLiteral("00:11:22:33:44:555"),
        QStringLiteral("00:11:22:33:4:55"),
        QStringLiteral("0:11:22:33:44:555"),
        QStringLiteral("00:11:22:33:44:55:"),
        QStringLiteral("00:11:22:33:44:55:66"),
        QStringLiteral("00:11:22:33:44::5"),
        QStringLiteral("+0:11:22:33:44:55"),
        QStringLiteral("0x:11:22:33:44:55"),
        QString::fromUtf8("０0:11:22:33:44:55"), // full-width digit
        QString::fromUtf8("00：11:22:33:44:55"), // full-width colon
        kMacExhausted,
    };
    for (const QString &text : malformed) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(IsWellFormedMac(text));
        // The same inputs must yield no successor, so a caller of NextMacAddress need not validate
        // first.
        EXPECT_FALSE(NextMacAddress(text).has_value());
    }
}

TEST(CompareMacInRange, OrdersTheLastThreeOctetsOfOneRangeOnly)
{
    struct Case
    {
        const char *a;
        const char *b;
        // Empty when the two cannot be ordered: the prefixes differ, or one side is not a full
        // address.
        std::optional<int> order;
    };
    // Octets weigh by position: 01:00:00 is 65536 and 00:FF:FF is 65535, so the first is greater.
    // Letter case does not count, in the prefix or after it.
    const Case cases[] = {
        {"00:11:22:00:00:05", "00:11:22:00:00:10", -1},        {"00:11:22:01:00:00", "00:11:22:00:FF:FF", 1},
        {"aa:bb:cc:00:00:0a", "AA:BB:CC:00:00:0A", 0},         {"00:11:22:00:00:05", "00:11:23:00:00:10", std::nullopt},
        {"00:11:22:00:00:05", "00:11:22:00:00", std::nullopt}, {"00:11:22:00:00:05", "", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(CompareMacInRange(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.order);
    }
    // The exhausted marker is no address, so it has no place in the order, not even after the last
    // one.
    EXPECT_EQ(CompareMacInRange(kMacExhausted, QStringLiteral("00:11:22:00:00:05")), std::nullopt);
}

TEST(MacToNumber, FirstOctetMostSignificantEitherCase)
{
    struct Case
    {
        const char *mac;
        quint64 number;
        // The text made from the number is in upper case, so a lower-case input does not come back
        // as it was written.
        const char *back;
    };
    // Each octet takes eight bits: 02:00:00:00:01:00 is 2 * 2^40 + 256, or 0x020000000100.
    const Case cases[] = {
        {"00:00:00:00:00:00", 0, "00:00:00:00:00:00"},
        {"00:11:22:33:44:55", 0x001122334455u, "00:11:22:33:44:55"},
        {"aa:bb:cc:dd:ee:ff", 0xAABBCCDDEEFFu, "AA:BB:CC:DD:EE:FF"},
        {"FF:FF:FF:FF:FF:FF", 0xFFFFFFFFFFFFu, "FF:FF:FF:FF:FF:FF"},
        {"02:00:00:00:01:00", 0x020000000100u, "02:00:00:00:01:00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mac);
        EXPECT_EQ(MacToNumber(QString::fromLatin1(c.mac)), std::optional<quint64>(c.number));
        EXPECT_EQ(MacFromNumber(c.number).toStdString(), c.back);
    }
    for (const char *text : {"", "00:11:22:33:44", "00-11-22-33-44-55", "00:11:22:33:44:5g", " 00:11:22:33:44:55"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(MacToNumber(QString::fromLatin1(text)).has_value());
    }
}

TEST(IsGroupMac, TheLowestBitOfTheFirstOctet)
{
    // 01, FF and 33 are odd, so their lowest bit is set; 00, 02 and FE are even. The last two
    // cases put odd octets after an even first one to show that the others do not count.
    EXPECT_TRUE(IsGroupMac(*MacToNumber(QStringLiteral("01:00:5E:00:00:01"))));
    EXPECT_TRUE(IsGroupMac(*MacToNumber(QStringLiteral("FF:FF:FF:FF:FF:FF"))));
    EXPECT_TRUE(IsGroupMac(*MacToNumber(QStringLiteral("33:33:00:00:00:01"))));
    EXPECT_FALSE(IsGroupMac(*MacToNumber(QStringLiteral("00:11:22:33:44:55"))));
    EXPECT_FALSE(IsGroupMac(*MacToNumber(QStringLiteral("02:FF:FF:FF:FF:FF"))));
    EXPECT_FALSE(IsGroupMac(*MacToNumber(QStringLiteral("FE:01:01:01:01:01"))));
}

// The one rule for a board's own address, which the counter and the pool share.
TEST(UsableBoardMac, NoGroupNoBroadcastNoZero)
{
    struct Case
    {
        const char *mac;
        const char *why; // nullptr: a board may have it
    };
    // Broadcast has the group bit set too, but must be reported as broadcast; one address lower,
    // at FE, the reason is group again. All zero has that bit clear and needs a rule of its own.
    const Case cases[] = {
        {"00:11:22:33:44:55", nullptr},
        {"02:00:00:00:00:00", nullptr},
        {"00:00:00:00:00:01", nullptr},
        {"FE:FF:FF:FF:FF:FF", nullptr},
        {"00:00:00:00:00:00", "all zero"},
        {"01:00:5E:00:00:01", "group (multicast)"},
        {"33:33:00:00:00:01", "group (multicast)"},
        {"03:00:00:00:00:00", "group (multicast)"},
        {"FF:FF:FF:FF:FF:FE", "group (multicast)"},
        {"FF:FF:FF:FF:FF:FF", "broadcast"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mac);
        const quint64 number = *MacToNumber(QString::fromLatin1(c.mac));
        const QString why = UnusableBoardMacReason(number);
        // Both functions must agree: an address is usable exactly when its reason is empty.
        EXPECT_EQ(IsUsableBoardMac(number), c.why == nullptr);
        if (c.why) {
            EXPECT_TRUE(why.startsWith(QLatin1StringView(c.mac))) << why.toStdString();
            EXPECT_TRUE(why.contains(QLatin1StringView(c.why))) << why.toStdString();
        } else {
            EXPECT_TRUE(why.isEmpty()) << why.toStdString();
        }
    }
}
