#pragma once

// The board's memory as a sparse map of 1 MiB pages over the 32-bit
// address space. Pages nobody wrote read as zero; a page filled with a
// repeating 1/2/4-byte pattern (mw over a whole page) stores just the
// pattern, so "mw.b 80000000 ff 10000000" costs no memory.

#include <array>
#include <cstdint>
#include <map>
#include <memory>

namespace ubootsim {

class Ram
{
public:
    static constexpr std::uint64_t kAddressSpace = 1ULL << 32;
    static constexpr std::uint32_t kPageSize = 1u << 20;

    // Addresses wrap at 4 GiB like a 32-bit bus.
    void read(std::uint32_t address, std::uint8_t *destination, std::uint64_t length) const;
    void write(std::uint32_t address, const std::uint8_t *source, std::uint64_t length);
    // Repeats `unit` (1, 2 or 4 bytes, as stored in memory) `count` times
    // from `address` on.
    void fill(std::uint32_t address, const std::uint8_t *unit, unsigned unitSize, std::uint64_t count);

    std::size_t materializedPages() const;

private:
    struct Page
    {
        // byte at address a (when data is empty): pattern[a % 4]
        std::array<std::uint8_t, 4> pattern{};
        std::unique_ptr<std::uint8_t[]> data;
    };
    Page &materialize(std::uint32_t pageIndex);

    std::map<std::uint32_t, Page> m_pages;
};

} // namespace ubootsim
