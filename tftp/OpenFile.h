#pragma once

// An image opened once: checked, hashed and served from the same
// descriptor, so a file renamed over its path afterwards changes nothing
// that is read from it. Reads use pread, so several readers (a hash on one
// thread, transfers on the server's) share the descriptor without sharing
// a file position.

#include "base/Result.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <sys/stat.h>

namespace tftp {

class OpenFile
{
public:
    // Opens exactly `path` read-only. Only regular files qualify: a FIFO or
    // a device would block or never end, and is not even opened. A failure
    // says why in the system's words.
    static base::Result<std::shared_ptr<const OpenFile>> open(const std::string &path);

    // Takes over a descriptor opened elsewhere (e.g. received from another
    // process) as the file `path` names there. It is closed on failure too.
    static base::Result<std::shared_ptr<const OpenFile>> adopt(int fd, const std::string &path);

    ~OpenFile();
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;

    // The path it was opened by (it may name another file by now).
    const std::string &path() const { return m_path; }
    // The size when it was opened; readers take exactly this much.
    std::uint64_t size() const { return static_cast<std::uint64_t>(m_opened.st_size); }

    // Fills out[0, length) from offset. Returns how many bytes it read (less
    // than length only at the end of the file) or -1 on a read error.
    long long read(std::uint64_t offset, std::uint8_t *out, std::size_t length) const;

    enum class Strictness {
        // The size and the modification time. Any write moves the latter,
        // but only in steps of the file system's clock tick (a few
        // milliseconds on Linux): a rewrite of the same size in the same
        // tick as the file's last write before it was opened goes unseen.
        // Images are written long before they are served, so that is rare.
        // Renames and links are not seen: they change no byte read here.
        Bytes,
        // Also the change time, which catches writers that put the old
        // modification time back, but moves with a rename or a link as well.
        ChangeTime,
        // The change time only while path() still names this file: what a
        // file served from its descriptor needs, where a rename over the
        // path changes nothing sent. One fstat() while nothing happened.
        ChangeTimeWhileNamed,
    };
    // Empty while the bytes of the opened file are still what they were
    // when it was opened; otherwise what happened to them.
    std::string whatChanged(Strictness strictness = Strictness::Bytes) const;

    // For passing the open file on (e.g. to another process); stays owned here.
    int descriptor() const { return m_fd; }

    // Whether `path` still names this very file (device and inode); a
    // failure says what became of the name.
    base::Result<void> isNamedBy(const std::string &path) const;

private:
    OpenFile(int fd, std::string path, const struct stat &opened);
    std::string compare(const struct stat &now, bool withChangeTime) const;

    int m_fd;
    std::string m_path;
    struct stat m_opened; // of the open descriptor
};

} // namespace tftp
