/*
 * Maps typed setting keys onto one INI file, whose path is the global g_szIniPath. BuildIniPath()
 * has to run before the first read or write, since the functions below pass that path on as it
 * stands. A read goes straight to the file. A save is gathered in a SettingsBatch first: its add
 * calls only queue text in memory, and write() opens the file once for the whole queue.
 */
#include "settings/Settings.h"

#include "platform/IniFile.h"

QString g_szIniPath;

namespace settings {

namespace {

// Takes off carriage returns and line feeds in whatever mix they end the text: "image.bin\r\n"
// loses two characters, while "a\nb" stays as it is. An empty text ends the loop at once.
QString withoutTrailingLineEnds(QString text)
{
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return text;
}

} // namespace

void BuildIniPath()
{
    g_szIniPath = platform::UserConfigPath(QString::fromLatin1(kFileName));
}

int Read(const IntKey &key)
{
    return Read(key, key.defaultValue);
}

int Read(const IntKey &key, int defaultValue)
{
    return platform::ReadIniInt(QString::fromLatin1(key.section), QString::fromLatin1(key.name), defaultValue,
                                g_szIniPath);
}

QString Read(const TextKey &key)
{
    return platform::ReadIniText(QString::fromLatin1(key.section), QString::fromLatin1(key.name), QString(),
                                 g_szIniPath);
}

// Goes through the text overload with the same section and name, so no number conversion takes
// place and the key's defaultValue plays no part.
QString ReadText(const IntKey &key)
{
    return Read(TextKey{key.section, key.name});
}

void SettingsBatch::add(const IntKey &key, int value)
{
    m_entries.push_back({QString::fromLatin1(key.section), QString::fromLatin1(key.name), QString::number(value), {}});
}

void SettingsBatch::add(const TextKey &key, const QString &value)
{
    m_entries.push_back(
        {QString::fromLatin1(key.section), QString::fromLatin1(key.name), withoutTrailingLineEnds(value), {}});
}

// The function is kept and first called in write(), so what it captures must live until then. The
// batch isn't emptied by a write, so a second write() calls it again.
void SettingsBatch::addDecided(const TextKey &key, Decision decide)
{
    m_entries.push_back({QString::fromLatin1(key.section), QString::fromLatin1(key.name), QString(), std::move(decide)});
}

// Success alone doesn't mean that every key went in: callers also look at `refused`.
base::Result<SavedSettings> SettingsBatch::write() const
{
    platform::IniTransaction transaction(g_szIniPath);
    if (base::Result<void> opened = transaction.opened(); !opened)
        return opened.failure();
    SavedSettings saved;
    for (const Entry &entry : m_entries) {
        // A decided text exists only from here on, so its line ends are dropped here; add() has
        // done that for the fixed ones.
        const QString value = entry.decide
            ? withoutTrailingLineEnds(entry.decide(transaction.value(entry.section, entry.key)))
            : entry.value;
        // On an open transaction only a value that can't be stored fails:
        // the file keeps that key's old value, the other keys still go in.
        if (const base::Result<void> stored = transaction.setValue(entry.section, entry.key, value); !stored)
            saved.refused << platform::ReasonText(stored);
    }
    if (const base::Result<void> committed = transaction.commit(); !committed)
        return committed.failure();
    return saved;
}

} // namespace settings
