/*
 * Derives each byte from its absolute position and the seed alone, so PatternBytes(1000, 50, s)
 * equals bytes 1000 to 1049 of a longer Pattern() with the same seed.
 */
#include "support/PatternBytes.h"

namespace testsupport {

namespace {

std::uint64_t mix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

void fill(std::uint8_t *bytes, std::uint64_t offset, std::size_t size, std::uint64_t seed)
{
    std::uint64_t word = 0;
    // No position divided by 8 reaches this value, so the first byte computes its word.
    std::uint64_t wordIndex = ~0ULL;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint64_t position = offset + i;
        if (position / 8 != wordIndex) {
            wordIndex = position / 8;
            // The seed's bits start at bit 40, above the word index of any position below 8 TiB.
            word = mix(wordIndex ^ (seed << 40));
        }
        bytes[i] = static_cast<std::uint8_t>(word >> (8 * (position % 8)));
    }
}

} // namespace

std::vector<std::uint8_t> PatternBytes(std::uint64_t offset, std::size_t size, std::uint64_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    fill(bytes.data(), offset, size, seed);
    return bytes;
}

QByteArray Pattern(qsizetype size, std::uint64_t seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    fill(reinterpret_cast<std::uint8_t *>(bytes.data()), 0, std::size_t(size), seed);
    return bytes;
}

} // namespace testsupport
