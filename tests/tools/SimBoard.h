#pragma once

// Drives velmora-uboot-sim, the simulated U-Boot board, for tests: starts
// it on a private temporary directory (TFTP files, NAND image and its side
// files), exposes the pseudo-terminal it serves, and talks to the board
// directly (the BoardTerminal part) when a test plays the part of the
// serial terminal itself.

#include "support/BoardTerminal.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace testsupport {

class SimBoard : public BoardTerminal
{
public:
    struct Options
    {
        // --bootdelay: -1 boots straight to the prompt without autoboot
        int bootDelay = -1;
        qint64 nandSize = 0x800000; // 8 MiB: 64 erase blocks
        bool tftpOverNetwork = false;
        quint16 tftpPort = 0; // with tftpOverNetwork; 0 keeps the default 69
        QString linkPath;     // --link, optional
        // Faults: the byte at this offset into every download lands
        // inverted in RAM (--damage-download); -1 none.
        qint64 damageDownloadAt = -1;
        // The NAND byte at this offset reads inverted once the write that
        // programmed it has checked it (--damage-nand); -1 none.
        qint64 damageNandAt = -1;
        bool withoutCrc32 = false; // --no-crc32
    };

    SimBoard();
    ~SimBoard();
    SimBoard(const SimBoard &) = delete;
    SimBoard &operator=(const SimBoard &) = delete;

    // Where the executable is: $VELMORA_TOOLS_DIR, else the build tree.
    static QString executablePath();

    // Starts the board (on the same directory as before if it ran
    // already) and opens the device. False with errorString() on failure.
    bool start(const Options &options);
    bool start() { return start(Options()); }
    // SIGTERM, then waits for a clean exit. Returns the exit code (-1 if it
    // crashed or did not stop).
    int stop();
    bool isRunning() const;
    // SIGUSR1: the board powers off and on again.
    bool powerCycle();
    QString errorString() const { return m_error; }

    QString devicePath() const { return m_devicePath; }
    QString directory() const;
    QString tftpDirectory() const;
    QString nandPath() const;
    QString oobPath() const { return nandPath() + QStringLiteral(".oob"); }
    QString environmentPath() const { return nandPath() + QStringLiteral(".env"); }

    bool putTftpFile(const QString &name, const QByteArray &content) const;
    QByteArray readNand(qint64 offset, qint64 length) const;
    QByteArray readOob(qint64 offset, qint64 length) const;

    // The device as a serial terminal would use it (raw mode).
    bool openDevice();
    void closeDevice() { close(); }

private:
    QTemporaryDir m_directory;
    std::unique_ptr<QProcess> m_process;
    QString m_devicePath;
    QString m_error;
};

} // namespace testsupport
