/*
 * Carries out erase, write and read requests on the simulated chip and prints the messages that go
 * with them. Writes and reads first check alignment, then use checkSkipLength() to test the range
 * against the chip and the caller's limit, and only then move data between RAM and flash in
 * pieces. Each written piece is read back and compared before the next one starts. The length
 * pointer is both input and result, so callers must read it again after an error.
 */
#include "NandUtil.h"

#include "Console.h"
#include "NandChip.h"
#include "Ram.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace ubootsim {

namespace {

constexpr const char *kMtdName = "nand0";
// Copy buffer size. It is a whole number of pages, so each piece of a page-aligned transfer starts
// on a page boundary.
constexpr std::uint64_t kChunk = 1 << 20;
// struct jffs2_unknown_node {JFFS2_MAGIC_BITMASK, JFFS2_NODETYPE_CLEANMARKER, 8}
// in the chip's free OOB bytes (oobfree starts at byte 2 on large pages)
constexpr std::uint8_t kCleanMarker[8] = {0x85, 0x19, 0x03, 0x20, 0x08, 0x00, 0x00, 0x00};
// The marker fills OOB bytes 2 to 9 and leaves the first two alone.
constexpr std::uint32_t kCleanMarkerOobOffset = 2;

// check_skip_len() for a chip without bad blocks: -1 when the range runs
// past the end, else 0 with *used the span it occupies.
int checkSkipLength(const NandChip &chip, std::uint64_t offset, std::uint64_t length, std::uint64_t *used)
{
    // Walks block by block, then takes back the unused tail of the last one. From offset 0x1F800
    // with length 0x1000 it adds 0x800 and 0x20000, then subtracts 0x1F800, leaving 0x1000. A
    // length of 0 succeeds with nothing used.
    std::uint64_t lengthExcludingBad = 0;
    *used = 0;
    while (lengthExcludingBad < length) {
        if (offset >= chip.size())
            return -1;
        const std::uint64_t blockLength = NandChip::kBlockSize - offset % NandChip::kBlockSize;
        lengthExcludingBad += blockLength;
        offset += blockLength;
        *used += blockLength;
    }
    if (lengthExcludingBad > length)
        *used -= lengthExcludingBad - length;
    return 0;
}

} // namespace

int nandEraseOpts(Console &console, NandChip *chip, const NandEraseOptions &options)
{
    if (options.offset % NandChip::kBlockSize != 0) {
        console.puts("Attempt to erase non block-aligned data\n");
        return -1;
    }
    // Rounded up to whole blocks: a length of 0x20001 erases two, so data after the requested end
    // is lost as well.
    const std::uint64_t eraseLength = (options.length + NandChip::kBlockSize - 1) / NandChip::kBlockSize;
    int percentComplete = -1;
    std::uint64_t address = options.offset;
    for (std::uint64_t erased = 0; erased < eraseLength; address += NandChip::kBlockSize) {
        // Counted at the top so that the continue statements below still move on; a failed block
        // is reported and the next one is tried.
        ++erased;
        // A null chip skips both flash steps but leaves the progress output as it is.
        if (chip && !chip->eraseBlock(address)) {
            console.printf("\n%s: MTD Erase failure: %d\n", kMtdName, -EINVAL);
            continue;
        }
        // The marker must follow the erase, which resets the OOB bytes to 0xFF; programming can
        // only clear bits.
        if (chip && options.jffs2
            && !chip->programOob(address, kCleanMarker, kCleanMarkerOobOffset, sizeof kCleanMarker)) {
            console.printf("\n%s: MTD writeoob failure: %d\n", kMtdName, -EIO);
            continue;
        }
        if (!options.quiet) {
            // Integer division gives the steps: of 300 blocks, the first two both give 0 and print
            // once, and the third gives 1. Starting from -1 lets 0 be printed.
            const int percent = int(erased * 100 / eraseLength);
            // only at whole percent steps, for slow serial consoles
            if (percent != percentComplete) {
                percentComplete = percent;
                console.printf("\rErasing at 0x%llx -- %3d%% complete.", static_cast<unsigned long long>(address),
                               percent);
                if (options.jffs2)
                    console.printf(" Cleanmarker written at 0x%llx.", static_cast<unsigned long long>(address));
            }
        }
    }
    if (!options.quiet)
        console.puts("\n");
    return 0;
}

int nandWriteSkipBad(Console &console, NandChip &chip, const Ram &ram, std::uint64_t offset, std::uint64_t *length,
                     std::uint64_t limit, std::uint32_t address, NandWriteMode mode)
{
    constexpr std::uint64_t yaffsPage = NandChip::kPageSize + NandChip::kOobSize;
    // Unlike the checks below, this one leaves the length untouched.
    if (mode == NandWriteMode::YaffsOob && *length % yaffsPage != 0) {
        console.puts("Attempt to write incomplete page in yaffs mode\n");
        return -EINVAL;
    }
    if (offset % NandChip::kPageSize != 0) {
        console.puts("Attempt to write non page-aligned data\n");
        *length = 0;
        return -EINVAL;
    }
    // Only the data part takes up room in the main area: an image of 4224 bytes is two pages, so
    // 4096 bytes are checked against chip and limit.
    const std::uint64_t dataLength =
        mode == NandWriteMode::YaffsOob ? *length / yaffsPage * NandChip::kPageSize : *length;
    std::uint64_t used = 0;
    if (checkSkipLength(chip, offset, dataLength, &used) < 0) {
        console.puts("Attempt to write outside the flash area\n");
        *length = 0;
        return -EINVAL;
    }
    if (used > limit) {
        console.puts("Size of write exceeds partition or device limit\n");
        *length = 0;
        return -EFBIG;
    }

    if (mode == NandWriteMode::YaffsOob) {
        // each image page is 2048 bytes of data followed by its 64 OOB bytes
        std::vector<std::uint8_t> page(yaffsPage);
        std::vector<std::uint8_t> check(yaffsPage);
        const std::uint64_t pages = *length / yaffsPage;
        std::uint64_t pageOffset = offset;
        for (std::uint64_t i = 0; i < pages; ++i, pageOffset += NandChip::kPageSize) {
            ram.read(std::uint32_t(address + i * yaffsPage), page.data(), yaffsPage);
            bool ok = chip.program(pageOffset, page.data(), NandChip::kPageSize)
                && chip.programOob(pageOffset, page.data() + NandChip::kPageSize, 0, NandChip::kOobSize)
                && chip.read(pageOffset, check.data(), NandChip::kPageSize)
                && chip.readOob(pageOffset, check.data() + NandChip::kPageSize);
            ok = ok && page == check; // nand_verify_page_oob()
            // The length then tells how much of the image was stored: a failure on the third page
            // leaves 4224. The failed page itself may be partly programmed.
            if (!ok) {
                console.printf("NAND write to offset %llx failed %d\n", static_cast<unsigned long long>(pageOffset),
                               -EIO);
                *length = i * yaffsPage;
                return -EIO;
            }
        }
        return 0;
    }

    // no bad block to skip: one nand_write() and nand_verify() of it all
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> check;
    for (std::uint64_t done = 0; done < dataLength;) {
        const std::uint64_t chunk = std::min(dataLength - done, kChunk);
        data.resize(std::size_t(chunk));
        check.resize(std::size_t(chunk));
        ram.read(std::uint32_t(address + done), data.data(), chunk);
        // The && chain stops at the first failure, so the comparison runs only on bytes really
        // read back. It fails if the area was not erased and a needed bit is already 0.
        const bool ok = chip.program(offset + done, data.data(), chunk) && chip.read(offset + done, check.data(), chunk)
            && data == check;
        // The length drops to 0 even if earlier pieces are already on the chip, and the message
        // names the start of the whole write, not the failing piece.
        if (!ok) {
            *length = 0;
            console.printf("NAND write to offset %llx failed %d\n", static_cast<unsigned long long>(offset), -EIO);
            return -EIO;
        }
        done += chunk;
    }
    return 0;
}

// Same checks as the write, but nothing to verify. On success the length stays as requested.
int nandReadSkipBad(Console &console, const NandChip &chip, Ram &ram, std::uint64_t offset, std::uint64_t *length,
                    std::uint64_t limit, std::uint32_t address)
{
    if (offset % NandChip::kPageSize != 0) {
        console.puts("Attempt to read non page-aligned data\n");
        *length = 0;
        return -EINVAL;
    }
    std::uint64_t used = 0;
    if (checkSkipLength(chip, offset, *length, &used) < 0) {
        console.puts("Attempt to read outside the flash area\n");
        *length = 0;
        return -EINVAL;
    }
    if (used > limit) {
        console.puts("Size of read exceeds partition or device limit\n");
        *length = 0;
        return -EFBIG;
    }
    std::vector<std::uint8_t> data;
    for (std::uint64_t done = 0; done < *length;) {
        const std::uint64_t chunk = std::min(*length - done, kChunk);
        data.resize(std::size_t(chunk));
        // Pieces copied to RAM before a failure remain there, although the length is reported as
        // 0.
        if (!chip.read(offset + done, data.data(), chunk)) {
            console.printf("NAND read from offset %llx failed %d\n", static_cast<unsigned long long>(offset), -EIO);
            *length = 0;
            return -EIO;
        }
        ram.write(std::uint32_t(address + done), data.data(), chunk);
        done += chunk;
    }
    return 0;
}

} // namespace ubootsim
