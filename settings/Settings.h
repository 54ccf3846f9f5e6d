#pragma once

// Velmora's settings file: where it lives, and reads and writes of its
// keys in section "Config". Nothing is cached; every call goes to the file.

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

// The settings file's path, formed once when the main dialog initialises.
extern QString g_szIniPath;

namespace settings {

inline constexpr const char *kFileName = "Velmora.ini";
inline constexpr const char *kSection = "Config";
// The next MAC address to hand out, shared by every Velmora window.
inline constexpr const char *kMacKey = "MAC";
// The console log of each connection: on or off, and the size its folder
// is kept to.
inline constexpr const char *kLogSection = "Log";
inline constexpr const char *kLogEnabledKey = "Enabled";
inline constexpr const char *kLogMaxMbKey = "MaxMB";

// Forms g_szIniPath (creating its folder when missing).
void BuildIniPath();

int ReadInt(const char *key, int defaultValue, const char *section = kSection);
QString ReadString(const char *key, const QString &defaultValue = QString(), const char *section = kSection);

// What one save did.
struct SaveResult
{
    QString failure;     // the file could not be written, so nothing was: the system's reason
    QStringList refused; // keys left out, one reason each that names its key; the others were saved
    bool ok() const { return failure.isEmpty() && refused.isEmpty(); }
};

// The keys of one save, in the order they are written. Integers are
// written with "%d", so addresses from 128.0.0.0 up appear negative.
class SettingsBatch
{
public:
    void add(const char *key, int value);
    // Line ends at the end of a text (a pasted path brings one along) are
    // dropped; one inside it can't be stored, and refuses that key alone.
    void add(const char *key, const QString &value);
    // The MAC field's text as kMacKey, its line ends dropped as above; what is written is decided against
    // the file under the save's lock, so the counter never moves back (see
    // provisioning::MacCounter::keepOnSave).
    void addMacAddress(const QString &fieldText, bool typedByUser);
    // Writes every key that can be stored with one locked replacement of
    // the file. When the file can't be written, the old one stays whole.
    SaveResult write(const char *section = kSection) const;

private:
    struct Entry
    {
        QString key;
        QString value;
        bool isMacAddress = false;
        bool typedByUser = false;
    };
    std::vector<Entry> m_entries;
};


} // namespace settings
