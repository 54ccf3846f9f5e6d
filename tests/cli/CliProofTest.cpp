// velmora-cli against a scripted board on a pseudo-terminal: the board
// echoes each line and answers as told, so that answers a real board gives
// only by mishap (a restart right after a download) come every time.

#include "CliRun.h"
#include "support/Pty.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>

using testsupport::CliRun;
using testsupport::Pty;

namespace {

// Plays U-Boot's line editor: every line that ends in a CR is echoed,
// followed by what `answer` gives for it.
class ScriptedBoard
{
public:
    using Answer = std::function<QByteArray(const QByteArray &line)>;

    QString devicePath() const { return m_pty.slavePath(); }
    bool isValid() const { return m_pty.isValid(); }

    // Serves the program until it ends; everything it sent.
    QByteArray serve(QProcess &program, const Answer &answer, int timeoutMs = 60000)
    {
        // What comes back is only what the program sent; the board's own echoes and answers are
        // not in it, so a test can search it for commands that were or were not given.
        QByteArray received;
        QByteArray pending;
        QElapsedTimer elapsed;
        elapsed.start();
        // On a timeout the loop ends with the program still running and nothing reports it here,
        // so the caller has to check the state itself.
        while (program.state() != QProcess::NotRunning && elapsed.elapsed() < timeoutMs) {
            const QByteArray bytes = m_pty.readAll(20);
            received += bytes;
            pending += bytes;
            // One read may bring several lines or only part of one: complete lines are answered in
            // order, and a tail without a CR stays in `pending` for the next read.
            for (qsizetype end = pending.indexOf('\r'); end >= 0; end = pending.indexOf('\r')) {
                QByteArray line = pending.left(end);
                pending.remove(0, end + 1);
                if (line.endsWith('\n'))
                    line.chop(1);
                // A lone Ctrl-C line is neither echoed nor passed to `answer`; it gets the
                // interrupt text and a new prompt.
                if (line == "\x03") {
                    m_pty.write("<INTERRUPT>\r\n=> ");
                    continue;
                }
                // No prompt is added here, so `answer` must supply "=> " wherever the board is to
                // show one.
                m_pty.write(line + "\r\n" + answer(line));
            }
            // No event loop runs here, so this call, which does not block, is what lets QProcess
            // notice the exit; without it the loop would run to its timeout.
            program.waitForFinished(0);
        }
        return received;
    }

private:
    Pty m_pty;
};

// For 40000 bytes the last line reads "Bytes transferred = 40000 (9c40 hex)". It ends without a
// prompt, so the caller decides what follows.
QByteArray downloadOutput(qint64 size)
{
    return "Using ethernet@0 device\r\nTFTP from server 192.168.1.1; our IP address is 192.168.1.100\r\n"
           "Filename 'uImage'.\r\nLoad address: 0x82000000\r\nLoading: #\r\n\t 1.2 MiB/s\r\ndone\r\n"
        + QStringLiteral("Bytes transferred = %1 (%2 hex)\r\n").arg(size).arg(size, 0, 16).toLatin1();
}

} // namespace

TEST(CliProofTest, WhatFollowsTheCountDecidesAndNothingIsErasedWithoutTheProof)
{
    struct Case
    {
        const char *afterCount; // what the board prints after "Bytes transferred"
        const char *reason;     // a part of the step's reason
    };
    // Both texts end in "=> ", so a prompt showing up sometime after the count is not enough to
    // tell a good download.
    const Case cases[] = {
        {"resetting ...\r\n\r\n\r\nU-Boot 2023.01 (Jan 01 2023 - 00:00:00 +0000)\r\n\r\nDRAM:  1 GiB\r\n"
         "Hit any key to stop autoboot:  0 \r\n=> ",
         "the board restarted after the download; nothing was erased"},
        {"## Booting kernel from Legacy Image at 82000000 ...\r\n=> ",
         "the board went on after the download instead of returning to its prompt; nothing was erased"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.afterCount);
        ScriptedBoard board;
        ASSERT_TRUE(board.isValid());
        CliRun cli;
        cli.mapPort(1, board.devicePath());
        cli.writeIni("[Config]\r\nIP=-1062731420\r\nBoard Type=1\r\n");
        const QByteArray kernel(40000, 'k');
        const QString path = cli.writeFile(QStringLiteral("uImage"), kernel);

        const std::unique_ptr<QProcess> process =
            cli.start({QStringLiteral("flash"), QStringLiteral("--json"), QStringLiteral("--no-tftp"),
                       QStringLiteral("--port"), QStringLiteral("COM1"), QStringLiteral("--server-ip"),
                       QStringLiteral("192.168.1.1"), QStringLiteral("--kernel"), path});
        const QByteArray received = board.serve(*process, [&](const QByteArray &line) -> QByteArray {
            // The count given is the file's true size, which leaves the text after it as the only
            // thing amiss.
            if (line.contains("tftp"))
                return downloadOutput(kernel.size()) + c.afterCount;
            return "=> ";
        });
        ASSERT_EQ(process->state(), QProcess::NotRunning);
        const QByteArray out = process->readAllStandardOutput();
        EXPECT_EQ(process->exitCode(), 1) << out.toStdString() << process->readAllStandardError().toStdString();
        // Without this, a run that stopped before the download would also pass the check for
        // "nand" below.
        EXPECT_TRUE(received.contains("tftp")) << received.toStdString();
        EXPECT_FALSE(received.contains("nand")) << received.toStdString();
        const QList<QJsonObject> steps = CliRun::jsonLines(out);
        ASSERT_EQ(steps.size(), 1) << out.toStdString();
        EXPECT_EQ(steps[0].value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
        const QString reason = steps[0].value(QStringLiteral("reason")).toString();
        EXPECT_TRUE(reason.contains(QString::fromLatin1(c.reason))) << reason.toStdString();
        EXPECT_TRUE(cli.recordText().contains(QStringLiteral("failed"))) << cli.recordText().toStdString();
    }
}
