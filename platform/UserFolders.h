#pragma once

// The folders where a user's programs keep their files, as the XDG base
// directory rules name and create them, and the safe way to open a file in
// one: Velmora often runs as root, so a folder someone else can write, and
// a name that is a link, must never lead its writes somewhere else.

#include "platform/ResultText.h"

#include <QString>

#include <sys/types.h>

namespace platform {

// $variable when it holds an absolute path (the rules ignore a relative
// one), else fallbackBelowHome below the home folder; for example
// XdgBaseFolder("XDG_STATE_HOME", ".local/state").
QString XdgBaseFolder(const char *variable, const char *fallbackBelowHome);

// Creates folder and the missing ones above it, each 0700 as the rules ask;
// folders that exist stay as they are. A failure names the folder and
// gives the system's reason.
base::Result<void> MakePrivateFolders(const QString &folder);

// An open file descriptor, closed with the object.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) { }
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&other) noexcept : m_fd(other.release()) { }
    UniqueFd &operator=(UniqueFd &&other) noexcept;
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    int release();
    void reset(int fd = -1);
    // Closes now and reports close()'s own result (-1 with errno), which
    // can be the first sign of a failed delayed write.
    int close();

private:
    int m_fd = -1;
};

// Makes folder as MakePrivateFolders() does and opens it, then checks that
// it is private: owned by this process's user and writable by nobody else.
// A folder of ours that others may write is made 0700; one that belongs to
// someone else is refused with a message that names it and its owner.
// Nothing is ever written into a refused folder.
base::Result<UniqueFd> OpenPrivateFolder(const QString &folder);

// Opens `name` (no slashes) in the folder open as folderFd, which is
// `folder` in messages: openat() with `flags` and O_NOFOLLOW | O_CLOEXEC |
// O_NOCTTY, so a planted link is refused instead of followed. A failure
// names the file and gives the system's reason, and carries the system's
// error number when openat() refused (say EEXIST for O_EXCL); one that is
// not a regular file is refused.
base::Result<UniqueFd> OpenInFolder(int folderFd, const QString &folder, const QString &name, int flags, mode_t mode);

// Opens `name` (no slashes) in the private folder: OpenPrivateFolder(),
// then OpenInFolder().
base::Result<UniqueFd> OpenPrivateFile(const QString &folder, const QString &name, int flags, mode_t mode);

} // namespace platform
