#include "tftp/BlockSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tftp {

namespace {

class FileSource : public BlockSource
{
public:
    FileSource(int fd, std::uint64_t size)
        : m_fd(fd)
        , m_size(size)
    {
    }
    ~FileSource() override { ::close(m_fd); }
    FileSource(const FileSource &) = delete;
    FileSource &operator=(const FileSource &) = delete;

    std::uint64_t size() const override { return m_size; }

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

private:
    int m_fd;
    std::uint64_t m_size;
};

} // namespace

std::unique_ptr<BlockSource> openFileSource(const std::string &path, std::string *error)
{
    auto fail = [&](const std::string &why) -> std::unique_ptr<BlockSource> {
        if (error)
            *error = why;
        return nullptr;
    };
    // O_NONBLOCK keeps open() itself from waiting on a FIFO; regular files
    // ignore it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return fail(std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int saved = errno;
        ::close(fd);
        return fail(std::strerror(saved));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail("not a regular file");
    }
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return std::make_unique<FileSource>(fd, static_cast<std::uint64_t>(info.st_size));
}

MemorySource::MemorySource(std::vector<std::uint8_t> bytes)
    : m_bytes(std::move(bytes))
{
}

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
