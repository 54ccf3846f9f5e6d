#include "provisioning/MacCounter.h"

#include "platform/IniFile.h"
#include "platform/ResultText.h"
#include "provisioning/MacAddress.h"
#include "settings/SettingsKeys.h"

#include <utility>

namespace provisioning {

namespace {

const QString &section()
{
    static const QString name = QString::fromLatin1(settings::kMacKey.section);
    return name;
}

const QString &key()
{
    static const QString name = QString::fromLatin1(settings::kMacKey.name);
    return name;
}

// Stores the counter's new value and writes the file.
base::Result<void> save(platform::IniTransaction &transaction, const QString &value)
{
    if (base::Result<void> stored = transaction.setValue(section(), key(), value); !stored)
        return stored;
    return transaction.commit();
}

MacTake refused(MacTake::Status status, QString reason)
{
    MacTake result;
    result.status = status;
    result.reason = std::move(reason);
    return result;
}

MacTake exhausted()
{
    return refused(MacTake::Status::Exhausted,
                   QStringLiteral("No MAC address is left in this range. Enter the first address of a new range "
                                  "(six pairs of hexadecimal digits joined by colons, for example "
                                  "00:11:22:33:44:55)."));
}

// A well-formed address goes to the board only when a board may have it;
// the next one is kept only when a board may have that too.
MacTake taken(const QString &address)
{
    if (const QString why = UnusableBoardMacReason(MacToNumber(address).value_or(0)); !why.isEmpty())
        return refused(MacTake::Status::NotAnAddress,
                       QStringLiteral("No MAC address was given: %1 Enter the first address of a usable range, "
                                      "for example 02:11:22:00:00:00.")
                           .arg(why));
    MacTake result;
    result.status = MacTake::Status::Taken;
    result.address = address;
    const std::optional<QString> next = NextMacAddress(address);
    result.next = next && IsUsableBoardMac(MacToNumber(*next).value_or(0)) ? *next : kMacExhausted;
    return result;
}

// The address to hand out, given what the file holds now. Taken results
// carry the next address for the file.
MacTake choose(const std::optional<QString> &fileValue, const QString &windowValue, bool userEdited)
{
    const QString file = fileValue.value_or(QString());
    const bool fileHasAddress = IsWellFormedMac(file);
    // The used-up text is Velmora's own word, whoever left it in the field.
    const bool typed = userEdited && windowValue != kMacExhausted;

    if (typed && !IsWellFormedMac(windowValue))
        return refused(MacTake::Status::NotAnAddress,
                       QStringLiteral("\"%1\" is not a MAC address. Enter six pairs of hexadecimal digits joined "
                                      "by colons, for example 00:11:22:33:44:55.")
                           .arg(windowValue));
    // The used-up text does not say which range it was: an address the user
    // types is trusted as the start of a new one.
    if (file == kMacExhausted)
        return typed ? taken(windowValue) : exhausted();
    if (const std::optional<int> order = CompareMacInRange(windowValue, file))
        return taken(*order > 0 ? windowValue : file);
    // Another range: only the user may switch.
    if (typed)
        return taken(windowValue);
    if (fileHasAddress)
        return taken(file);
    if (windowValue == kMacExhausted)
        return exhausted();
    // Every take leaves an address (or the used-up text) in the file: with
    // none there, no window has handed one out, and the window's own (the
    // first run's default, say) is where counting starts.
    if (IsWellFormedMac(windowValue))
        return taken(windowValue);
    return refused(MacTake::Status::NotAnAddress,
                   QStringLiteral("\"%1\" is not a MAC address. Enter six pairs of hexadecimal digits joined by "
                                  "colons, for example 00:11:22:33:44:55.")
                       .arg(windowValue));
}

} // namespace

MacCounter::MacCounter(QString settingsPath) : m_settingsPath(std::move(settingsPath))
{ }

MacTake MacCounter::take(const QString &windowValue, bool userEdited) const
{
    platform::IniTransaction transaction(m_settingsPath);
    if (const base::Result<void> opened = transaction.opened(); !opened)
        return refused(MacTake::Status::SaveFailed, platform::ReasonText(opened));
    const MacTake choice = choose(transaction.value(section(), key()), windowValue, userEdited);
    if (choice.status != MacTake::Status::Taken)
        return choice;
    if (const base::Result<void> saved = save(transaction, choice.next); !saved)
        return refused(MacTake::Status::SaveFailed, platform::ReasonText(saved));
    return choice;
}

base::Result<MacGiveBack> MacCounter::giveBack(const QString &taken, const QString &next) const
{
    platform::IniTransaction transaction(m_settingsPath);
    if (const base::Result<void> opened = transaction.opened(); !opened)
        return opened.failure();
    // Only the exact pair take() produced may go back: anything else could
    // put the counter below an address already handed out.
    const bool pairFromTake = IsWellFormedMac(taken) && NextMacAddress(taken).value_or(kMacExhausted) == next;
    if (!pairFromTake || transaction.value(section(), key()) != next)
        return MacGiveBack::Skipped;
    if (const base::Result<void> saved = save(transaction, taken); !saved)
        return saved.failure();
    return MacGiveBack::Returned;
}

QString MacCounter::keepOnSave(const std::optional<QString> &fileValue, const QString &windowValue, bool userEdited)
{
    if (!userEdited)
        return fileValue.value_or(windowValue);
    if (fileValue) {
        const std::optional<int> order = CompareMacInRange(windowValue, *fileValue);
        if (order && *order < 0)
            return *fileValue;
    }
    return windowValue;
}

void MacCounter::addToSave(settings::SettingsBatch &batch, const QString &windowValue, bool userEdited)
{
    batch.addDecided(settings::kMacKey, [windowValue, userEdited](const std::optional<QString> &fileValue) {
        return keepOnSave(fileValue, windowValue, userEdited);
    });
}

} // namespace provisioning
