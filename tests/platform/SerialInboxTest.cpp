// The listener's memory for arrived data: order, notices to the owner, and
// the pause when the owner falls far behind.

#include "platform/SerialBackend.h"

#include "SerialTestTools.h"

#include <gtest/gtest.h>

using platform::SerialInbox;

namespace {

// Takes pieces until a take returns 0, so it always ends with a look at an empty inbox. The piece
// size must be above 0, since a zero count ends the loop. The resume flag is ignored here.
QByteArray takeAll(SerialInbox &inbox, qint64 pieceSize)
{
    QByteArray result;
    QByteArray buffer(pieceSize, Qt::Uninitialized);
    bool resume = false;
    for (;;) {
        const qint64 count = inbox.take(buffer.data(), pieceSize, &resume);
        if (count == 0)
            return result;
        EXPECT_LE(count, pieceSize);
        result.append(buffer.constData(), count);
    }
}

TEST(SerialInbox, TakesBytesInArrivalOrderWhateverThePieceSizes)
{
    // The chunks below add up to 5182 bytes, so 1 << 20 takes them at once while 3 and 7 make
    // takes cross chunk borders.
    for (const qint64 pieceSize : {1, 3, 7, 100, 4096, 1 << 20}) {
        SCOPED_TRACE(pieceSize);
        SerialInbox inbox(qint64(1) << 30);
        QByteArray sent;
        for (const int chunkSize : {1, 5, 4096, 77, 1000, 3}) {
            // The second argument is the number of bytes sent so far (0, 1, 6, 4102 and so on), so
            // it differs for each chunk.
            const QByteArray chunk = serialtest::pattern(chunkSize, int(sent.size()));
            inbox.push(chunk);
            sent += chunk;
        }
        inbox.push(QByteArray()); // nothing is nothing
        EXPECT_EQ(inbox.size(), sent.size());
        EXPECT_EQ(takeAll(inbox, pieceSize), sent);
        EXPECT_EQ(inbox.size(), 0);
    }
}

TEST(SerialInbox, TellsTheOwnerOncePerLook)
{
    SerialInbox inbox(1000);
    EXPECT_TRUE(inbox.push("a")) << "the first data is news";
    EXPECT_FALSE(inbox.push("b")) << "the owner was told and has not looked";
    EXPECT_FALSE(inbox.push("c"));

    char buffer[1];
    bool resume = false;
    EXPECT_EQ(inbox.take(buffer, 1, &resume), 1);
    EXPECT_TRUE(inbox.push("d")) << "arrived after the owner looked: news again";
    EXPECT_FALSE(inbox.push("e"));

    // Looking at an empty inbox counts as looking, too.
    EXPECT_EQ(takeAll(inbox, 10), QByteArray("bcde"));
    // takeAll got the four bytes in one take and 0 from the next. That empty take was the last
    // look, so this push is news.
    EXPECT_TRUE(inbox.push("f"));
    EXPECT_FALSE(inbox.push(QByteArray())) << "no data, no news";
}

TEST(SerialInbox, KnowsWhatTheOwnerTookAndWhetherItLeftSome)
{
    SerialInbox inbox(1000);
    EXPECT_EQ(inbox.taken(), 0);
    EXPECT_FALSE(inbox.leftSome());
    inbox.push("abcdef");

    char buffer[4];
    bool resume = false;
    EXPECT_EQ(inbox.take(buffer, 4, &resume), 4);
    EXPECT_EQ(inbox.taken(), 4);
    EXPECT_TRUE(inbox.leftSome());
    inbox.push("g"); // what comes later is not what the owner left
    EXPECT_TRUE(inbox.leftSome());
    // Seven bytes pushed less four taken leaves "efg", fewer than the buffer holds.
    EXPECT_EQ(inbox.take(buffer, 4, &resume), 3);
    EXPECT_EQ(inbox.taken(), 7);
    EXPECT_FALSE(inbox.leftSome());
    inbox.push("h");
    EXPECT_FALSE(inbox.leftSome()) << "arrived after the owner's last look";
    EXPECT_EQ(inbox.take(buffer, 0, &resume), 0);
    EXPECT_TRUE(inbox.leftSome()) << "a look that took nothing leaves it";
}

TEST(SerialInbox, PausesWhenFullAndResumesAtHalf)
{
    SerialInbox inbox(100);
    // Starts true so that the first EXPECT_FALSE below proves take() writes the flag even when
    // there is nothing to resume.
    bool resume = true;
    char buffer[100];

    EXPECT_TRUE(inbox.admit());
    inbox.push(serialtest::pattern(60));
    EXPECT_TRUE(inbox.admit());
    inbox.push(serialtest::pattern(60)); // a chunk may overshoot the limit
    EXPECT_FALSE(inbox.admit());

    // 120 - 30 leaves 90: under the limit of 100 but over its half, so the pause holds.
    EXPECT_EQ(inbox.take(buffer, 30, &resume), 30);
    EXPECT_FALSE(resume);
    EXPECT_FALSE(inbox.admit()) << "below the limit, but not yet below half";

    // 90 - 40 leaves exactly 50, which shows that half itself already counts as low enough.
    EXPECT_EQ(inbox.take(buffer, 40, &resume), 40);
    EXPECT_TRUE(resume) << "half the limit is left";
    EXPECT_TRUE(inbox.admit());

    // 40 bytes remain, still under half, but the pause has ended, so the flag must be false again.
    EXPECT_EQ(inbox.take(buffer, 10, &resume), 10);
    EXPECT_FALSE(resume) << "said once";
}

} // namespace
