#include "tftp/BlockSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tftp {

namespace {

bool sameTime(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

class FileSource : public BlockSource
{
public:
    FileSource(int fd, std::string path, const struct stat &opened)
        : m_fd(fd), m_path(std::move(path)), m_opened(opened)
    { }
    ~FileSource() override { ::close(m_fd); }
    FileSource(const FileSource &) = delete;
    FileSource &operator=(const FileSource &) = delete;

    std::uint64_t size() const override { return static_cast<std::uint64_t>(m_opened.st_size); }

    long long read(std::uint64_t offset, std::uint8_t *out, std::size_t length) override
    {
        std::size_t done = 0;
        while (done < length) {
            const ssize_t n = ::pread(m_fd, out + done, length - done, static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return -1;
            }
            if (n == 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        return static_cast<long long>(done);
    }

    // Any write moves the modification and change times, but only in steps
    // of the file system's clock tick (a few milliseconds on Linux): a
    // rewrite of the same size in the same tick as the file's last write
    // before it was opened goes unseen. Images are written long before they
    // are served, so that is rare. The change time catches writers that put
    // the old modification time back.
    std::string whatChanged() const override
    {
        // The name first: a replaced or deleted file also has a new change time.
        struct stat named
        { };
        if (::stat(m_path.c_str(), &named) != 0)
            return std::string("cannot find it by its name any more (") + std::strerror(errno) + ")";
        if (named.st_dev != m_opened.st_dev || named.st_ino != m_opened.st_ino)
            return "another file took its name";
        struct stat now
        { };
        if (::fstat(m_fd, &now) != 0)
            return std::string("cannot check it: ") + std::strerror(errno);
        if (now.st_size != m_opened.st_size)
            return "its size went from " + std::to_string(m_opened.st_size) + " to " + std::to_string(now.st_size)
                + " bytes";
        if (!sameTime(now.st_mtim, m_opened.st_mtim) || !sameTime(now.st_ctim, m_opened.st_ctim))
            return "it was written to";
        return {};
    }

private:
    int m_fd;
    std::string m_path;
    struct stat m_opened; // of the open descriptor
};

} // namespace

Result<std::unique_ptr<BlockSource>> openFileSource(const std::string &path)
{
    // O_NONBLOCK keeps open() itself from waiting on a FIFO; regular files
    // ignore it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return Failure{std::strerror(errno), errno};
    struct stat info
    { };
    if (::fstat(fd, &info) != 0) {
        const int saved = errno;
        ::close(fd);
        return Failure{std::strerror(saved), saved};
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return Failure{"not a regular file"};
    }
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return std::make_unique<FileSource>(fd, path, info);
}

MemorySource::MemorySource(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes))
{ }

std::uint64_t MemorySource::size() const
{
    return m_bytes.size();
}

long long MemorySource::read(std::uint64_t offset, std::uint8_t *out, std::size_t length)
{
    if (offset >= m_bytes.size())
        return 0;
    const std::size_t count = std::min<std::uint64_t>(length, m_bytes.size() - offset);
    std::memcpy(out, m_bytes.data() + offset, count);
    return static_cast<long long>(count);
}

} // namespace tftp
