#pragma once

// Test content that differs in every 8-byte word across hundreds of
// megabytes, so a block sent in the wrong place, lost or doubled never
// matches by chance. A seed gives another file of the same size.

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

// The pattern's bytes [offset, offset + size).
std::vector<std::uint8_t> PatternBytes(std::uint64_t offset, std::size_t size, std::uint64_t seed);

// The pattern's first `size` bytes.
QByteArray Pattern(qsizetype size, std::uint64_t seed = 0);

} // namespace testsupport
