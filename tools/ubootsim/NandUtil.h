#pragma once

// drivers/mtd/nand/raw/nand_util.c: nand_erase_opts() with its progress
// output, and the skip-bad-block read/write (there are no bad blocks on
// this chip) with write verification, plus the WITH_YAFFS_OOB write of the
// U-Boot versions that still had "nand write.yaffs".

#include <cstdint>

namespace ubootsim {

class Console;
class NandChip;
class Ram;

struct NandEraseOptions
{
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool jffs2 = false; // write a JFFS2 clean marker into each block's OOB
    bool quiet = false;
    bool scrub = false;
    bool spread = false;
};

// Returns 0 on success. With touchChip false only the output is produced
// (the stored environment lives in a side file, not on the chip).
int nandEraseOpts(Console &console, NandChip *chip, const NandEraseOptions &options);

enum class NandWriteMode { Plain, YaffsOob };

// nand_write_skip_bad(): *length becomes 0 on most errors, as in U-Boot.
int nandWriteSkipBad(Console &console, NandChip &chip, const Ram &ram, std::uint64_t offset, std::uint64_t *length,
                     std::uint64_t limit, std::uint32_t address, NandWriteMode mode);
// nand_read_skip_bad()
int nandReadSkipBad(Console &console, const NandChip &chip, Ram &ram, std::uint64_t offset, std::uint64_t *length,
                    std::uint64_t limit, std::uint32_t address);

} // namespace ubootsim
