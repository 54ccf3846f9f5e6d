#include "settings/Settings.h"

#include "platform/Profile.h"
#include "provisioning/MacCounter.h"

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
    add(key, QString::number(value));
}

void SettingsBatch::add(const char *key, const QString &value)
{
    m_entries.push_back({ QString::fromLatin1(key), value });
}

void SettingsBatch::addMacAddress(const QString &fieldText, bool typedByUser)
{
    m_entries.push_back({ QString::fromLatin1(kMacKey), fieldText, true, typedByUser });
}

bool SettingsBatch::write(QString *errorText, const char *section) const
{
    const QString sectionName = QString::fromLatin1(section);
    platform::ProfileTransaction transaction(g_szIniPath);
    for (const Entry &entry : m_entries) {
        const QString value = entry.isMacAddress
            ? provisioning::MacCounter::keepOnSave(transaction.value(sectionName, entry.key), entry.value,
                                                   entry.typedByUser)
            : entry.value;
        if (!transaction.setValue(sectionName, entry.key, value, errorText))
            return false;
    }
    return transaction.commit(errorText);
}


} // namespace settings
