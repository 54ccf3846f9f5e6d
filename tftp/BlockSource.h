#pragma once

// Where a transfer's bytes come from. Files are read block by block as the
// transfer goes (a 240 MiB image never sits in memory).

#include "base/Result.h"
#include "tftp/OpenFile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tftp {

class BlockSource
{
public:
    virtual ~BlockSource() = default;
    // The size when the source was opened; transfers send exactly this much.
    virtual std::uint64_t size() const = 0;
    // Fills out[0, length) from offset. Returns how many bytes it read (less
    // than length only at the end of the data) or -1 on a read error.
    virtual long long read(std::uint64_t offset, std::uint8_t *out, std::size_t length) = 0;
    // Empty while the data is still what it was when the source was opened;
    // otherwise what happened to it, in words for the report. Bytes read
    // before a call that answers empty are bytes of the original data.
    virtual std::string whatChanged() const { return {}; }
};

// Opens exactly `path` (no name built from what a client sent) for reading.
// Only regular files qualify: a FIFO or a device would block or never end.
// The source remembers which file it opened and when it was last written,
// so whatChanged() sees it grow, shrink, be rewritten or be replaced.
// A failure says why in the system's words.
base::Result<std::unique_ptr<BlockSource>> openFileSource(const std::string &path);

// Reads `file` through the descriptor it was opened with: a file renamed
// over its path changes nothing; whatChanged() sees the opened file itself
// grow, shrink or be rewritten.
std::unique_ptr<BlockSource> openedFileSource(std::shared_ptr<const OpenFile> file);

using SourceOpener = std::function<base::Result<std::unique_ptr<BlockSource>>(const std::string &path)>;

// Bytes held in memory: for tests and the fuzz target.
class MemorySource : public BlockSource
{
public:
    explicit MemorySource(std::vector<std::uint8_t> bytes);
    std::uint64_t size() const override;
    long long read(std::uint64_t offset, std::uint8_t *out, std::size_t length) override;

private:
    std::vector<std::uint8_t> m_bytes;
};

} // namespace tftp
