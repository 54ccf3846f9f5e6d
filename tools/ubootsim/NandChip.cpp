/*
 * Simulates a flash chip on top of two ordinary files, one for page data and one for the spare
 * bytes of each page. Objects come from open(), which checks or creates the data file, so the
 * other methods can rely on a size that is a non-zero multiple of the erase block. Erasing writes
 * 0xFF straight to the file, while programming reads the old bytes, ANDs in the new ones and
 * writes them back. Programming over the weak byte only sets a flag; the stored byte changes when
 * settle() runs afterwards.
 */
#include "NandChip.h"

#include "UbootText.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace ubootsim {

namespace {

constexpr std::uint64_t kDefaultSize = 0x10000000;
constexpr std::uint64_t kChunk = 1 << 20;

// Loops because pread may return fewer bytes than asked. Reaching the end of the file counts as
// failure, so true means the whole buffer was filled.
bool preadAll(int fd, std::uint8_t *data, std::uint64_t length, std::uint64_t offset)
{
    while (length > 0) {
        const ssize_t n = ::pread(fd, data, std::size_t(length), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= std::uint64_t(n);
        offset += std::uint64_t(n);
    }
    return true;
}

bool pwriteAll(int fd, const std::uint8_t *data, std::uint64_t length, std::uint64_t offset)
{
    while (length > 0) {
        const ssize_t n = ::pwrite(fd, data, std::size_t(length), off_t(offset));
        // EINTR means that nothing was written, so the same call is repeated with nothing
        // advanced.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= std::uint64_t(n);
        offset += std::uint64_t(n);
    }
    return true;
}

bool fillErased(int fd, std::uint64_t offset, std::uint64_t length)
{
    // One 0xFF buffer of at most 1 MiB serves every pass: erasing a 128 KiB block allocates just
    // 128 KiB, and a new 256 MiB chip writes the same buffer 256 times.
    const std::vector<std::uint8_t> erased(std::size_t(std::min(length, kChunk)), 0xFF);
    while (length > 0) {
        const std::uint64_t chunk = std::min<std::uint64_t>(length, erased.size());
        if (!pwriteAll(fd, erased.data(), chunk, offset))
            return false;
        offset += chunk;
        length -= chunk;
    }
    return true;
}

// NAND programming: each byte becomes old AND new.
bool programAnd(int fd, const std::uint8_t *data, std::uint64_t length, std::uint64_t offset)
{
    std::vector<std::uint8_t> current;
    while (length > 0) {
        const std::uint64_t chunk = std::min(length, kChunk);
        current.resize(std::size_t(chunk));
        if (!preadAll(fd, current.data(), chunk, offset))
            return false;
        // Bits only go from 1 to 0: 0xF0 on the chip programmed with 0x3C becomes 0x30, while an
        // erased 0xFF takes the new byte unchanged.
        for (std::size_t i = 0; i < current.size(); ++i)
            current[i] &= data[i];
        if (!pwriteAll(fd, current.data(), chunk, offset))
            return false;
        data += chunk;
        offset += chunk;
        length -= chunk;
    }
    return true;
}

} // namespace

NandChip::NandChip(UniqueFd fd, std::string path, std::uint64_t size)
    : m_fd(std::move(fd)), m_path(std::move(path)), m_size(size)
{ }

std::unique_ptr<NandChip> NandChip::open(const std::string &path, std::optional<std::uint64_t> size, std::string *error)
{
    if (size && (*size == 0 || *size % kBlockSize != 0)) {
        *error = format("NAND size 0x%llx is not a non-zero multiple of the 0x%x-byte erase block",
                        static_cast<unsigned long long>(*size), kBlockSize);
        return nullptr;
    }
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.isValid()) {
        struct stat st
        { };
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            *error = path + ": not a regular file";
            return nullptr;
        }
        const auto existing = std::uint64_t(st.st_size);
        if (existing == 0 || existing % kBlockSize != 0) {
            *error = format("%s: size %llu is not a non-zero multiple of the erase block (%u bytes)", path.c_str(),
                            static_cast<unsigned long long>(existing), kBlockSize);
            return nullptr;
        }
        if (size && *size != existing) {
            *error = format("%s: holds %llu bytes but --nand-size asks for %llu", path.c_str(),
                            static_cast<unsigned long long>(existing), static_cast<unsigned long long>(*size));
            return nullptr;
        }
        return std::unique_ptr<NandChip>(new NandChip(std::move(fd), path, existing));
    }
    // Only a missing file leads to creation. Other errors, such as denied permission, are reported
    // and end here.
    if (errno != ENOENT) {
        *error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    // O_EXCL makes this fail if the file has appeared since the first attempt, so the fill below
    // cannot overwrite it.
    fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.isValid()) {
        *error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    const std::uint64_t newSize = size.value_or(kDefaultSize);
    // A partly filled file is removed, or the next open() would find it and treat it as an
    // existing chip.
    if (!fillErased(fd.get(), 0, newSize)) {
        *error = path + ": cannot write: " + std::strerror(errno);
        ::unlink(path.c_str());
        return nullptr;
    }
    return std::unique_ptr<NandChip>(new NandChip(std::move(fd), path, newSize));
}

// Opens the side file on first need and keeps the descriptor. It is const so that readOob() can
// call it, which is why m_oobFd is mutable.
bool NandChip::openOob(bool create) const
{
    if (m_oobFd.isValid())
        return true;
    // 64 bytes for each 2048-byte page: a 256 MiB chip has 131072 pages and so an 8 MiB side file.
    const std::uint64_t oobSize = m_size / kPageSize * kOobSize;
    const std::string file = oobPath();
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.isValid()) {
        struct stat st
        { };
        // A side file of another length belongs to a different chip size, and is refused even when
        // create is set.
        if (::fstat(fd.get(), &st) == 0 && std::uint64_t(st.st_size) == oobSize) {
            m_oobFd = std::move(fd);
            return true;
        }
        return false;
    }
    if (!create)
        return false;
    fd.reset(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.isValid() || !fillErased(fd.get(), 0, oobSize))
        return false;
    m_oobFd = std::move(fd);
    return true;
}

bool NandChip::eraseBlock(std::uint64_t blockAddress)
{
    if (blockAddress % kBlockSize != 0 || blockAddress >= m_size)
        return false;
    if (!fillErased(m_fd.get(), blockAddress, kBlockSize))
        return false;
    // Passing false keeps an erase from creating the side file, as a missing one already reads as
    // erased. The block at 0x20000 owns the 4096 OOB bytes from 0x1000 on.
    if (openOob(false))
        return fillErased(m_oobFd.get(), blockAddress / kPageSize * kOobSize, kBlockSize / kPageSize * kOobSize);
    return true;
}

bool NandChip::program(std::uint64_t offset, const std::uint8_t *data, std::uint64_t length)
{
    // Comparing with the space left avoids offset + length, which could wrap around.
    if (offset > m_size || length > m_size - offset)
        return false;
    // The first comparison keeps the subtraction from wrapping. With offset 0x800 and length
    // 0x800, weak bytes 0x800 to 0xFFF match.
    if (m_weakByte && *m_weakByte >= offset && *m_weakByte - offset < length)
        m_weakByteProgrammed = true;
    return programAnd(m_fd.get(), data, length, offset);
}

bool NandChip::read(std::uint64_t offset, std::uint8_t *data, std::uint64_t length) const
{
    if (offset > m_size || length > m_size - offset)
        return false;
    return preadAll(m_fd.get(), data, length, offset);
}

bool NandChip::programOob(std::uint64_t pageAddress, const std::uint8_t *oob, std::uint32_t oobOffset,
                          std::uint32_t length)
{
    if (pageAddress % kPageSize != 0 || pageAddress >= m_size || oobOffset + length > kOobSize)
        return false;
    if (!openOob(true))
        return false;
    return programAnd(m_oobFd.get(), oob, length, pageAddress / kPageSize * kOobSize + oobOffset);
}

bool NandChip::readOob(std::uint64_t pageAddress, std::uint8_t *oob) const
{
    if (pageAddress % kPageSize != 0 || pageAddress >= m_size)
        return false;
    if (!openOob(false)) {
        std::memset(oob, 0xFF, kOobSize);
        return true;
    }
    return preadAll(m_oobFd.get(), oob, kOobSize, pageAddress / kPageSize * kOobSize);
}

bool NandChip::setWeakByte(std::uint64_t offset)
{
    if (offset >= m_size)
        return false;
    m_weakByte = offset;
    return true;
}

// Does nothing unless program() has covered the weak byte since the last call. The flag is cleared
// first, so one programming gives one inversion.
void NandChip::settle()
{
    if (!m_weakByteProgrammed)
        return;
    m_weakByteProgrammed = false;
    std::uint8_t byte = 0;
    // Written directly and not through programAnd(), because the inversion must also raise bits:
    // 0x5A becomes 0xA5, whereas ANDing the two would leave 0.
    if (preadAll(m_fd.get(), &byte, 1, *m_weakByte)) {
        byte = std::uint8_t(~byte);
        pwriteAll(m_fd.get(), &byte, 1, *m_weakByte);
    }
}

} // namespace ubootsim
