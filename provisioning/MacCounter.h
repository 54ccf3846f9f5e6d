#pragma once

// The MAC address counter that every Velmora window shares: the settings
// file's "MAC" key holds the next address to hand out. Each change is one
// locked read-modify-write of the file, so two windows never give a board
// the same address and none moves the counter back.
//
// "Later" only has a meaning within one range (the same first three
// octets): there the last three octets count as one 24-bit number.

#include "base/Result.h"
#include "settings/Settings.h"

#include <QString>

#include <optional>

namespace provisioning {

struct MacTake
{
    enum class Status {
        Taken,        // address goes to the board; the file already holds next
        Exhausted,    // the range is used up; a new one must be typed
        NotAnAddress, // neither the window nor the file has an address to hand out, or
                      // the address is one no board may have (a group, broadcast or zero one)
        SaveFailed,   // the file could not be changed; nothing was taken
    };
    Status status = Status::SaveFailed;
    QString address; // Taken: the address for the board
    QString next;    // Taken: what the file holds now (kMacExhausted after ..:FF:FF:FF)
    QString reason;  // otherwise: why, in words for the user (SaveFailed: the system's reason)
};

// What became of an address given back.
enum class MacGiveBack {
    Returned, // the file holds the refused address again
    Skipped,  // another window took one meanwhile; the refused address stays unused
};

class MacCounter
{
public:
    explicit MacCounter(QString settingsPath);

    // Takes the next address under the lock: the later of the file's and the
    // window's value in one range. A value of another range, or one where
    // the file has no address, counts only when the user typed it
    // (userEdited); the used-up text in the file refuses everything but a
    // typed address. The file gets the address after the one taken before
    // this returns, so a crash after sending can never hand it out again.
    MacTake take(const QString &windowValue, bool userEdited) const;

    // The board refused `taken` for certain: the file gets it back when it
    // still holds `next` (what take() returned), else it is skipped. After
    // Returned the window shows `taken` again; its own `next` would count
    // as later than the file and skip it. A failure: the file could not be
    // read or changed, with the system's reason.
    base::Result<MacGiveBack> giveBack(const QString &taken, const QString &next) const;

    // The value a full settings save writes for "MAC", which never moves the
    // counter back: text Velmora set keeps the file's value (every advance is
    // already there) unless the file has no MAC key; typed text replaces it
    // unless it is an earlier address of the file's range.
    static QString keepOnSave(const std::optional<QString> &fileValue, const QString &windowValue, bool userEdited);
    // Adds the MAC field's text to a settings save, written as keepOnSave()
    // decides against the file under the save's lock.
    static void addToSave(settings::SettingsBatch &batch, const QString &windowValue, bool userEdited);

private:
    QString m_settingsPath;
};

} // namespace provisioning
