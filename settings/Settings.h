#pragma once

// Velmora's settings file: where it lives, and reads and writes of its
// keys (settings/SettingsKeys.h). Nothing is cached; every call goes to the file.

#include "base/Result.h"
#include "settings/SettingsKeys.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

// The settings file's path, formed once when the main dialog initialises.
extern QString g_szIniPath;

namespace settings {

// Forms g_szIniPath (creating its folder when missing).
void BuildIniPath();

int Read(const IntKey &key);
// For keys whose default is known only at run time.
int Read(const IntKey &key, int defaultValue);
QString Read(const TextKey &key);
// An integer key's text as the file has it, to show a value that is no number.
QString ReadText(const IntKey &key);

// What a save that wrote the file left out.
struct SavedSettings
{
    QStringList refused; // keys left out, one reason each that names its key; the others were saved
};

// The keys of one save, in the order they are written. Integers are
// written with "%d", so addresses from 128.0.0.0 up appear negative.
class SettingsBatch
{
public:
    void add(const IntKey &key, int value);
    // Line ends at the end of a text (a pasted path brings one along) are
    // dropped; one inside it can't be stored, and refuses that key alone.
    void add(const TextKey &key, const QString &value);
    // A key whose value is decided against what the file holds (nothing when
    // it has no such key) under the save's lock, e.g. a counter that must
    // never move back. Line ends at the end of the value are dropped as above.
    using Decision = std::function<QString(const std::optional<QString> &fileValue)>;
    void addDecided(const TextKey &key, Decision decide);
    // Writes every key that can be stored with one locked replacement of
    // the file. When the file can't be written, nothing is and the old one
    // stays whole: the failure gives the system's reason.
    base::Result<SavedSettings> write() const;

private:
    struct Entry
    {
        QString section;
        QString key;
        QString value;
        Decision decide; // decides the value instead, when set
    };
    std::vector<Entry> m_entries;
};

} // namespace settings
