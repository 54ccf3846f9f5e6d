#pragma once

// Velmora's settings file: where it lives, and reads and writes of its
// keys in section "Config". Nothing is cached; every call goes to the file.

#include <QString>
#include <utility>
#include <vector>

// The settings file's path, formed once when the main dialog initialises.
extern QString g_szIniPath;

namespace settings {

inline constexpr const char *kFileName = "Velmora.ini";
inline constexpr const char *kSection = "Config";

// Forms g_szIniPath (creating its folder when missing).
void BuildIniPath();

int ReadInt(const char *key, int defaultValue, const char *section = kSection);
QString ReadString(const char *key, const QString &defaultValue = QString(), const char *section = kSection);

// The keys of one save, in the order they are written. Integers are
// written with "%d", so addresses from 128.0.0.0 up appear negative.
class SettingsBatch
{
public:
    void add(const char *key, int value);
    void add(const char *key, const QString &value);
    // Writes every key with one replacement of the file. On failure
    // returns false with the system's reason; the old file stays whole.
    bool write(QString *errorText, const char *section = kSection) const;

private:
    std::vector<std::pair<QString, QString>> m_keyValues;
};

bool WriteString(const char *key, const QString &value, QString *errorText, const char *section = kSection);

} // namespace settings
