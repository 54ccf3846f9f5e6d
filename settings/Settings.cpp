#include "settings/Settings.h"

#include "platform/Profile.h"
#include "provisioning/MacCounter.h"

QString g_szIniPath;

namespace settings {

namespace {

QString withoutTrailingLineEnds(QString text)
{
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return text;
}

} // namespace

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
    m_entries.push_back({ QString::fromLatin1(key), withoutTrailingLineEnds(value) });
}

void SettingsBatch::addMacAddress(const QString &fieldText, bool typedByUser)
{
    m_entries.push_back({ QString::fromLatin1(kMacKey), withoutTrailingLineEnds(fieldText), true, typedByUser });
}

SaveResult SettingsBatch::write(const char *section) const
{
    SaveResult result;
    const QString sectionName = QString::fromLatin1(section);
    platform::ProfileTransaction transaction(g_szIniPath);
    if (!transaction.isOpen()) {
        result.failure = transaction.errorText();
        return result;
    }
    for (const Entry &entry : m_entries) {
        const QString value = entry.isMacAddress
            ? provisioning::MacCounter::keepOnSave(transaction.value(sectionName, entry.key), entry.value,
                                                   entry.typedByUser)
            : entry.value;
        // On an open transaction only a value that can't be stored fails:
        // the file keeps that key's old value, the other keys still go in.
        QString reason;
        if (!transaction.setValue(sectionName, entry.key, value, &reason))
            result.refused << reason;
    }
    if (!transaction.commit(&result.failure))
        result.refused.clear();
    return result;
}

} // namespace settings
