#include "tftp/OpenFile.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace tftp {

namespace {

bool sameTime(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

base::Failure systemFailure(int error)
{
    return base::Failure{std::strerror(error), error};
}

} // namespace

base::Result<std::shared_ptr<const OpenFile>> OpenFile::open(const std::string &path)
{
    // Looked at before it is opened: opening some devices does something
    // (a tape rewinds on close, a modem line hangs up).
    struct stat named
    { };
    if (::stat(path.c_str(), &named) != 0)
        return systemFailure(errno);
    if (!S_ISREG(named.st_mode))
        return base::Failure{"not a regular file"};
    // O_NONBLOCK keeps open() itself from waiting on a FIFO put in its place
    // meanwhile; regular files ignore it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return systemFailure(errno);
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    // What was opened is checked again: the path may name another file now.
    return adopt(fd, path);
}

base::Result<std::shared_ptr<const OpenFile>> OpenFile::adopt(int fd, const std::string &path)
{
    if (fd < 0)
        return base::Failure{"no open file"};
    struct stat info
    { };
    if (::fstat(fd, &info) != 0) {
        const int saved = errno;
        ::close(fd);
        return systemFailure(saved);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return base::Failure{"not a regular file"};
    }
    return std::shared_ptr<const OpenFile>(new OpenFile(fd, path, info));
}

OpenFile::OpenFile(int fd, std::string path, const struct stat &opened)
    : m_fd(fd), m_path(std::move(path)), m_opened(opened)
{ }

OpenFile::~OpenFile()
{
    ::close(m_fd);
}

long long OpenFile::read(std::uint64_t offset, std::uint8_t *out, std::size_t length) const
{
    std::size_t done = 0;
    while (done < length) {
        // pread may deliver less than asked for, so the loop fetches the rest: after 300 of 512
        // bytes it asks for 212 more at offset + 300.
        const ssize_t n = ::pread(m_fd, out + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // End of file. The short count tells the caller, and is 0 when offset lies at or past the
        // end.
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(done);
}

std::string OpenFile::compare(const struct stat &now, bool withChangeTime) const
{
    if (now.st_size != m_opened.st_size)
        return "its size went from " + std::to_string(m_opened.st_size) + " to " + std::to_string(now.st_size)
            + " bytes";
    if (!sameTime(now.st_mtim, m_opened.st_mtim))
        return "it was written to";
    if (withChangeTime && !sameTime(now.st_ctim, m_opened.st_ctim))
        return "it was written to";
    return {};
}

std::string OpenFile::whatChanged(Strictness strictness) const
{
    struct stat now
    { };
    if (::fstat(m_fd, &now) != 0)
        return std::string("cannot check it: ") + std::strerror(errno);
    switch (strictness) {
    case Strictness::Bytes:
        return compare(now, false);
    case Strictness::ChangeTime:
        return compare(now, true);
    case Strictness::ChangeTimeWhileNamed:
        break;
    }
    if (std::string change = compare(now, false); !change.empty())
        return change;
    // The change time moved without the modification time: a writer that
    // put the old one back, or a rename or a link. Only the first, while
    // the path still names this file; the look at the path is rare.
    if (sameTime(now.st_ctim, m_opened.st_ctim) || !isNamedBy(m_path))
        return {};
    return "it was written to";
}

base::Result<void> OpenFile::isNamedBy(const std::string &path) const
{
    struct stat named
    { };
    if (::stat(path.c_str(), &named) != 0) {
        const int error = errno;
        return base::Failure{std::string("cannot find it by its name any more (") + std::strerror(error) + ")", error};
    }
    if (named.st_dev != m_opened.st_dev || named.st_ino != m_opened.st_ino)
        return base::Failure{"another file took its name"};
    return {};
}

} // namespace tftp
