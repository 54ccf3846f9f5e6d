// velmora --help and --version answer without a display and without a
// window: the manual page is made from them at build time.

#include "resources/Version.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

TEST(ProgramInfoTest, HelpAndVersionPrintWithoutADisplay)
{
    struct Case
    {
        const char *option;
        QStringList says;
    };
    const Case cases[] = {
        {"--version", {QStringLiteral("velmora %1\n").arg(QLatin1String(VELMORA_VERSION))}},
        {"--help",
         {"usage: velmora", "--pool-init NAME FIRST LAST", "--version", "dialout", "Velmora.ini", "CONNINFO"}},
        {"-h", {"usage: velmora"}},
    };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // A window would need this display, and there is none.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    for (const Case &each : cases) {
        QProcess velmora;
        velmora.setProcessEnvironment(environment);
        velmora.start(QStringLiteral(VELMORA_PATH), {QString::fromLatin1(each.option)});
        ASSERT_TRUE(velmora.waitForFinished(30000)) << each.option;
        const QString out = QString::fromUtf8(velmora.readAllStandardOutput());
        EXPECT_EQ(velmora.exitStatus(), QProcess::NormalExit) << each.option;
        EXPECT_EQ(velmora.exitCode(), 0) << each.option << ": " << velmora.readAllStandardError().toStdString();
        for (const QString &text : each.says)
            EXPECT_TRUE(out.contains(text)) << each.option << " lacks " << text.toStdString() << ":\n"
                                            << out.toStdString();
    }
}
