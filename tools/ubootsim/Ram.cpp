/*
 * Reads, writes and fills the simulated memory by splitting each range at page boundaries and
 * handling one page at a time. A page is absent, a bare 4-byte pattern, or a full buffer. Reads
 * leave that form alone, partial writes and fills turn it into a buffer, and a fill covering a
 * whole page turns it back into a pattern.
 */
#include "Ram.h"

#include <algorithm>
#include <cstring>

namespace ubootsim {

Ram::Page &Ram::materialize(std::uint32_t pageIndex)
{
    // A new entry starts with a zero pattern, so expanding it gives the zeros an absent page reads
    // as. Expansion must precede a partial write, or the untouched bytes of a filled page would be
    // lost.
    Page &page = m_pages[pageIndex];
    if (!page.data) {
        page.data = std::make_unique<std::uint8_t[]>(kPageSize);
        for (std::uint32_t i = 0; i < kPageSize; ++i)
            page.data[i] = page.pattern[i % 4];
    }
    return page;
}

void Ram::read(std::uint32_t address, std::uint8_t *destination, std::uint64_t length) const
{
    while (length > 0) {
        const std::uint32_t pageIndex = address / kPageSize;
        const std::uint32_t inPage = address % kPageSize;
        const std::uint64_t chunk = std::min<std::uint64_t>(length, kPageSize - inPage);
        const auto it = m_pages.find(pageIndex);
        if (it == m_pages.end()) {
            std::memset(destination, 0, chunk);
        } else if (it->second.data) {
            std::memcpy(destination, it->second.data.get() + inPage, chunk);
        } else {
            for (std::uint64_t i = 0; i < chunk; ++i)
                destination[i] = it->second.pattern[(inPage + i) % 4];
        }
        destination += chunk;
        length -= chunk;
        address += std::uint32_t(chunk);
    }
}

void Ram::write(std::uint32_t address, const std::uint8_t *source, std::uint64_t length)
{
    while (length > 0) {
        const std::uint32_t inPage = address % kPageSize;
        const std::uint64_t chunk = std::min<std::uint64_t>(length, kPageSize - inPage);
        Page &page = materialize(address / kPageSize);
        std::memcpy(page.data.get() + inPage, source, chunk);
        source += chunk;
        length -= chunk;
        address += std::uint32_t(chunk);
    }
}

void Ram::fill(std::uint32_t address, const std::uint8_t *unit, unsigned unitSize, std::uint64_t count)
{
    std::uint64_t length = count * unitSize;
    // Past 4 GiB the pattern (whose period divides 4 GiB) repeats itself.
    length = std::min(length, kAddressSpace);
    std::array<std::uint8_t, 4> absolute{};
    // Rotates the unit so it is indexed by absolute address. Unit AA BB at address 1 gives the
    // pattern BB AA BB AA for addresses 0 to 3. Unit sizes other than 1, 2 and 4 would not fit the
    // 4-byte period.
    for (unsigned k = 0; k < 4; ++k)
        absolute[(address + k) % 4] = unit[k % unitSize];

    while (length > 0) {
        const std::uint32_t pageIndex = address / kPageSize;
        const std::uint32_t inPage = address % kPageSize;
        const std::uint64_t chunk = std::min<std::uint64_t>(length, kPageSize - inPage);
        // A chunk of full page size can only start at offset 0, so no old byte survives and the
        // buffer can be freed.
        if (chunk == kPageSize) {
            Page &page = m_pages[pageIndex];
            page.data.reset();
            page.pattern = absolute;
        } else {
            Page &page = materialize(pageIndex);
            for (std::uint64_t i = 0; i < chunk; ++i)
                page.data[inPage + i] = absolute[(inPage + i) % 4];
        }
        length -= chunk;
        address += std::uint32_t(chunk);
    }
}

std::size_t Ram::materializedPages() const
{
    return std::size_t(
        std::count_if(m_pages.begin(), m_pages.end(), [](const auto &entry) { return entry.second.data != nullptr; }));
}

} // namespace ubootsim
