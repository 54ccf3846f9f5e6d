// The words for an address the board refused, once given back: the window
// and velmora-cli show these very texts.

#include "provisioning/MacHandout.h"
#include "platform/ResultText.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace provisioning;

namespace {

const QString kAddress = QStringLiteral("00:11:22:33:44:10");
const QString kSettings = QStringLiteral("/home/bench/.config/Velmora.ini");

TEST(MacHandoutTest, TheCounterSaysWhereTheRefusedAddressWent)
{
    EXPECT_EQ(MacGiveBackText(kAddress, MacGiveBack::Returned, kSettings),
              QStringLiteral("the settings file hands it out next"));
    EXPECT_EQ(MacGiveBackText(kAddress, MacGiveBack::Skipped, kSettings),
              QStringLiteral("another station took one meanwhile, so it stays unused"));
    const base::Result<MacGiveBack> unsaved = platform::Failed(QStringLiteral("Permission denied"), EACCES);
    EXPECT_EQ(MacGiveBackText(kAddress, unsaved, kSettings),
              QStringLiteral("the refused address 00:11:22:33:44:10 stays unused: can't save the settings to "
                             "/home/bench/.config/Velmora.ini: Permission denied"));
}

TEST(MacHandoutTest, ThePoolsAnswerIsToldInTheSameWords)
{
    EXPECT_EQ(MacGiveBackText(kAddress, PoolReply{PoolOutcome::Done, kAddress, QString()}),
              QStringLiteral("given back to the pool"));
    EXPECT_EQ(MacGiveBackText(kAddress, PoolReply{PoolOutcome::Skipped, kAddress, QStringLiteral("taken since")}),
              MacGiveBackText(kAddress, MacGiveBack::Skipped, kSettings));
    EXPECT_EQ(
        MacGiveBackText(kAddress,
                        PoolReply{PoolOutcome::Unreachable, kAddress, QStringLiteral("The server can't be reached.")}),
        QStringLiteral("the refused address 00:11:22:33:44:10 stays unused: The server can't be reached."));
}

} // namespace
