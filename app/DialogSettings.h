#pragma once

// What the main dialog shows and keeps in section [Config] of the settings
// file: one member a key. The keys are listed once, in the order the file
// keeps them (DialogSettings.cpp), for both the load and the save; a new
// key is one more member and one more row there.

#include "provisioning/ImageKind.h"
#include "settings/Settings.h"

#include <QString>
#include <QtGlobal>

struct DialogSettings
{
    // The line settings are indices into the dialog's radio groups (-1:
    // none checked); the addresses are 32-bit values, first octet highest.
    int m_nPortIndex = settings::kSerialPortKey.defaultValue;
    int m_nBaudIndex = settings::kBaudrateKey.defaultValue;
    int m_nDataBitsIndex = settings::kDataBitsKey.defaultValue;
    int m_nParityIndex = settings::kParityKey.defaultValue;
    int m_nStopBitsIndex = settings::kStopBitsKey.defaultValue;
    int m_nFlowIndex = settings::kFlowControlKey.defaultValue;
    QString m_strUblPath; // written empty, never read
    QString m_strUBootPath;
    quint32 m_dwServerIp = 0; // written only: the PC's own address is shown at start
    quint32 m_dwBoardIp = 0;
    QString m_strKernelPath;
    QString m_strLogoPath;
    QString m_strRootfsPath;
    int m_nBoardType = settings::kBoardTypeKey.defaultValue;
    QString m_strMacAddress;

    // The path of an image.
    QString &ImagePath(provisioning::ImageKind kind);
    const QString &ImagePath(provisioning::ImageKind kind) const;

    // Reads the keys the dialog takes back from the file; the port is left
    // to the port probe, the server address to the PC's own.
    void Load();
    // Writes every key in the file's order with one locked replacement of
    // the file; "UBL" only with `withUbl`. The MAC counter decides what
    // "MAC" gets, so that no window moves it back (macTypedByUser: the
    // field holds what the user typed, not what Velmora put there).
    base::Result<settings::SavedSettings> Save(bool withUbl, bool macTypedByUser) const;
};
