// Every installed program answers --help and --version on stdout without a
// display and without a window: the manual pages are made from them at
// build time.

#include "resources/Version.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

// Runs each program as a child process with one option and looks for the expected texts in its
// standard output. A Qt program that sets up its GUI under the xcb platform without a display
// aborts, so a normal exit shows that the option was answered before that point.
TEST(ProgramInfoTest, HelpAndVersionPrintWithoutADisplay)
{
    struct Case
    {
        const char *program;
        const char *option;
        // Pieces that must all occur somewhere in the output; their order and the text between
        // them are not checked.
        QStringList says;
    };
    const Case cases[] = {
        {VELMORA_PATH, "--version", {QStringLiteral("velmora %1\n").arg(QLatin1String(VELMORA_VERSION))}},
        {VELMORA_PATH,
         "--help",
         {"usage: velmora", "--pool-init NAME FIRST LAST", "--version", "dialout", "Velmora.ini", "CONNINFO"}},
        {VELMORA_PATH, "-h", {"usage: velmora"}},
        {VELMORA_CLI_PATH, "--version", {QStringLiteral("velmora-cli %1\n").arg(QLatin1String(VELMORA_VERSION))}},
        {VELMORA_CLI_PATH, "--help", {"usage: velmora-cli COMMAND", "flash", "--version"}},
        {VELMORA_TFTPD_PATH, "--version", {QStringLiteral("velmora-tftpd %1\n").arg(QLatin1String(VELMORA_VERSION))}},
        {VELMORA_TFTPD_PATH, "--help", {"usage: velmora-tftpd", "--tftp-port N", "--version"}},
    };
    // A copy for the child process; the environment of the test program itself stays as it is.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // A window would need this display, and there is none.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    for (const Case &each : cases) {
        // Label for failure messages, made of the file name and the option, such as "velmora
        // --help".
        const std::string name =
            QFileInfo(QString::fromUtf8(each.program)).fileName().toStdString() + " " + each.option;
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QString::fromUtf8(each.program), {QString::fromLatin1(each.option)});
        // Also fails when the program could not be started at all. The limit is 30 seconds, and a
        // failure here ends the test without running the remaining rows.
        ASSERT_TRUE(program.waitForFinished(30000)) << name;
        const QString out = QString::fromUtf8(program.readAllStandardOutput());
        // Checked apart from the exit code, which means nothing after a crash.
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << name;
        EXPECT_EQ(program.exitCode(), 0) << name << ": " << program.readAllStandardError().toStdString();
        for (const QString &text : each.says)
            EXPECT_TRUE(out.contains(text)) << name << " lacks " << text.toStdString() << ":\n" << out.toStdString();
    }
}
