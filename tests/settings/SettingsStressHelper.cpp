// Stands in for one Velmora window in the tests of two programs changing one
// settings file. It waits for a line on stdin, so that both copies start
// their work together.
//
//   take <file> <count>        takes <count> MAC addresses as a window that
//                              keeps its own value, one printed per line
//   save <file> <name> <count> writes keys <name>-0 ... one at a time into
//                              [Keys]; after each, the file must parse and
//                              hold every key seen so far
//
// Any fault ends the program with a message on stderr and exit status 1.

#include "platform/IniFile.h"
#include "provisioning/MacCounter.h"
#include "settings/Settings.h"

#include <QFile>
#include <QSet>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>

namespace {

int failed(const QString &message)
{
    std::fprintf(stderr, "%s\n", qPrintable(message));
    return 1;
}

int takeAddresses(const QString &path, int count)
{
    const provisioning::MacCounter counter(path);
    QString window = platform::ReadIniText(QString::fromLatin1(settings::kSection),
                                           QString::fromLatin1(settings::kMacKey.name), QString(), path);
    for (int i = 0; i < count; ++i) {
        const provisioning::MacTake taken = counter.take(window, false);
        if (taken.status != provisioning::MacTake::Status::Taken)
            return failed(QStringLiteral("take %1: %2").arg(i).arg(taken.reason));
        std::printf("%s\n", qPrintable(taken.address));
        window = taken.next;
    }
    return 0;
}

// The keys of [Keys], or an empty set and a reason when a line is not one an
// INI write leaves.
QSet<QString> keysInFile(const QString &path, QString *problem)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = file.errorString();
        return {};
    }
    const QByteArray bytes = file.readAll();
    if (!bytes.endsWith("\r\n")) {
        *problem = QStringLiteral("the file does not end in a whole line");
        return {};
    }
    QSet<QString> keys;
    bool inKeys = false;
    for (const QByteArray &line : bytes.chopped(1).split('\n')) {
        if (!line.endsWith('\r')) {
            *problem = QStringLiteral("line without CR LF: %1").arg(QString::fromUtf8(line));
            return {};
        }
        const QByteArray text = line.chopped(1);
        if (text.startsWith('[') && text.endsWith(']')) {
            inKeys = text == "[Keys]";
        } else if (text.indexOf('=') > 0) {
            if (inKeys)
                keys.insert(QString::fromUtf8(text.left(text.indexOf('='))));
        } else if (!text.startsWith(';')) {
            *problem = QStringLiteral("line is neither a section nor a key: %1").arg(QString::fromUtf8(text));
            return {};
        }
    }
    return keys;
}

int saveKeys(const QString &path, const QString &name, int count)
{
    QSet<QString> seen;
    for (int i = 0; i < count; ++i) {
        const QString key = QStringLiteral("%1-%2").arg(name).arg(i);
        if (const base::Result<void> written =
                platform::WriteIniText(QStringLiteral("Keys"), key, QString::number(i), path);
            !written)
            return failed(QStringLiteral("write %1: %2").arg(key, platform::ReasonText(written)));
        seen.insert(key);
        QString problem;
        const QSet<QString> keys = keysInFile(path, &problem);
        if (!problem.isEmpty())
            return failed(QStringLiteral("after %1: %2").arg(key, problem));
        // Keys only ever come: whatever was there once must still be there.
        for (const QString &old : std::as_const(seen)) {
            if (!keys.contains(old))
                return failed(QStringLiteral("after %1: %2 is lost").arg(key, old));
        }
        seen = keys;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    std::string go;
    std::getline(std::cin, go);
    if (mode == QLatin1String("take") && argc == 4)
        return takeAddresses(QFile::decodeName(argv[2]), std::atoi(argv[3]));
    if (mode == QLatin1String("save") && argc == 5)
        return saveKeys(QFile::decodeName(argv[2]), QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]));
    return failed(QStringLiteral("usage: take <file> <count> | save <file> <name> <count>"));
}
