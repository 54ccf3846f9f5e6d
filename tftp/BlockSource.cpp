/*
 * Supplies a transfer's bytes from an open file or from memory. Both file openers build the same
 * source, which reads through the descriptor; they differ only in a flag that decides whether
 * whatChanged() also requires the path to still name that file.
 */
#include "tftp/BlockSource.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tftp {

namespace {

class FileSource : public BlockSource
{
public:
    FileSource(std::shared_ptr<const OpenFile> file, bool byName) : m_file(std::move(file)), m_byName(byName) { }

    std::uint64_t size() const override { return m_file->size(); }

    long long read(std::uint64_t offset, std::uint8_t *out, std::size_t length) override
    {
        return m_file->read(offset, out, length);
    }

    std::string whatChanged() const override
    {
        using Strictness = OpenFile::Strictness;
        if (!m_byName) {
            // Served from the descriptor, a file renamed over the path
            // changes nothing sent.
            return m_file->whatChanged(Strictness::ChangeTimeWhileNamed);
        }
        // The name first: a replaced or deleted file also has a new change time.
        const base::Result<void> named = m_file->isNamedBy(m_file->path());
        return named ? m_file->whatChanged(Strictness::ChangeTime) : named.reason();
    }

private:
    // Shared ownership keeps the descriptor open until the last holder lets go, even if the caller
    // drops its own pointer first.
    std::shared_ptr<const OpenFile> m_file;
    bool m_byName;
};

} // namespace

base::Result<std::unique_ptr<BlockSource>> openFileSource(const std::string &path)
{
    base::Result<std::shared_ptr<const OpenFile>> opened = OpenFile::open(path);
    if (!opened)
        return opened.failure();
    // With true, a file renamed over the path counts as a change, though reads still come from the
    // one opened here.
    return std::make_unique<FileSource>(std::move(opened).value(), true);
}

std::unique_ptr<BlockSource> openedFileSource(std::shared_ptr<const OpenFile> file)
{
    return std::make_unique<FileSource>(std::move(file), false);
}

MemorySource::MemorySource(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes))
{ }

std::uint64_t MemorySource::size() const
{
    return m_bytes.size();
}

long long MemorySource::read(std::uint64_t offset, std::uint8_t *out, std::size_t length)
{
    // Keeps the subtraction below from wrapping when offset lies past the end.
    if (offset >= m_bytes.size())
        return 0;
    // With 10 bytes held, offset 8 and length 4 give min(4, 2) = 2.
    const std::size_t count = std::min<std::uint64_t>(length, m_bytes.size() - offset);
    std::memcpy(out, m_bytes.data() + offset, count);
    return static_cast<long long>(count);
}

} // namespace tftp
