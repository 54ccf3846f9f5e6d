#pragma once

// A large-page NAND chip (2048-byte pages, 64 bytes of OOB, 128 KiB erase
// blocks, no bad blocks) kept in a file. Like real NAND, programming can
// only clear bits: a page written twice without an erase holds the AND of
// both. The OOB area lives in a side file "<file>.oob", created the first
// time OOB data is programmed; until then it reads as erased.
//
// A chip can have one weak byte (a test switch): it holds what is
// programmed while the command that wrote it checks it, then loses it and
// reads inverted from settle() on. U-Boot's write check passes, a later
// read brings other bytes back.

#include "UniqueFd.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ubootsim {

class NandChip
{
public:
    static constexpr std::uint32_t kPageSize = 2048;
    static constexpr std::uint32_t kOobSize = 64;
    static constexpr std::uint32_t kBlockSize = 128 * 1024;

    // Opens `path`, or creates it erased with `size` bytes (default
    // 256 MiB) when missing. nullptr and *error when unusable.
    static std::unique_ptr<NandChip> open(const std::string &path, std::optional<std::uint64_t> size,
                                          std::string *error);

    std::uint64_t size() const { return m_size; }
    const std::string &path() const { return m_path; }
    std::string oobPath() const { return m_path + ".oob"; }

    bool eraseBlock(std::uint64_t blockAddress);
    bool program(std::uint64_t offset, const std::uint8_t *data, std::uint64_t length);
    bool read(std::uint64_t offset, std::uint8_t *data, std::uint64_t length) const;
    // One page's OOB; pageAddress is the page's data offset.
    bool programOob(std::uint64_t pageAddress, const std::uint8_t *oob, std::uint32_t oobOffset, std::uint32_t length);
    bool readOob(std::uint64_t pageAddress, std::uint8_t *oob) const;

    // False when offset is not on the chip.
    bool setWeakByte(std::uint64_t offset);
    // The end of a command: a weak byte programmed since loses its charge.
    void settle();

private:
    NandChip(UniqueFd fd, std::string path, std::uint64_t size);
    bool openOob(bool create) const;

    UniqueFd m_fd;
    mutable UniqueFd m_oobFd;
    std::string m_path;
    std::uint64_t m_size;
    std::optional<std::uint64_t> m_weakByte;
    bool m_weakByteProgrammed = false;
};

} // namespace ubootsim
