#include "settings/Settings.h"

#include "platform/Profile.h"

QString g_szIniPath;

namespace settings {

void BuildIniPath()
{
    g_szIniPath = platform::UserProfilePath(QString::fromLatin1(kFileName));
}

int ReadInt(const char *key, int defaultValue, const char *section)
{
    return platform::GetPrivateProfileInt(QString::fromLatin1(section), QString::fromLatin1(key), defaultValue,
                                          g_szIniPath);
}

QString ReadString(const char *key, const QString &defaultValue, const char *section)
{
    return platform::GetPrivateProfileString(QString::fromLatin1(section), QString::fromLatin1(key),
                                             defaultValue, g_szIniPath);
}

void SettingsBatch::add(const char *key, int value)
{
    m_keyValues.emplace_back(QString::fromLatin1(key), QString::number(value));
}

void SettingsBatch::add(const char *key, const QString &value)
{
    m_keyValues.emplace_back(QString::fromLatin1(key), value);
}

bool SettingsBatch::write(QString *errorText, const char *section) const
{
    return platform::WritePrivateProfileStrings(QString::fromLatin1(section), m_keyValues, g_szIniPath, errorText);
}

bool WriteString(const char *key, const QString &value, QString *errorText, const char *section)
{
    return platform::WritePrivateProfileString(QString::fromLatin1(section), QString::fromLatin1(key), value,
                                               g_szIniPath, errorText);
}

} // namespace settings
