// nand (cmd/nand.c with the argument parsing of cmd/legacy-mtd-utils.c)

#include "Console.h"
#include "Firmware.h"
#include "NandChip.h"
#include "NandUtil.h"
#include "UbootText.h"

#include <cerrno>
#include <vector>

namespace ubootsim {

namespace {

const char *const kNandHelp = "info - show available NAND devices\n"
                              "nand device [dev] - show or set current device\n"
                              "nand read - addr off|partition size\n"
                              "nand write - addr off|partition size\n"
                              "    read/write 'size' bytes starting at offset 'off'\n"
                              "    to/from memory address 'addr', skipping bad blocks.\n"
                              "nand read.raw - addr off|partition [count]\n"
                              "nand write.raw[.noverify] - addr off|partition [count]\n"
                              "    Use read.raw/write.raw to avoid ECC and access the flash as-is.\n"
                              "nand write.yaffs - addr off|partition size\n"
                              "    write 'size' bytes starting at offset 'off' with yaffs format\n"
                              "    from memory address 'addr', skipping bad blocks.\n"
                              "nand erase[.spread] [clean] off size - erase 'size' bytes from offset 'off'\n"
                              "    With '.spread', erase enough for given file size, otherwise,\n"
                              "    'size' includes skipped bad blocks.\n"
                              "nand erase.part [clean] partition - erase entire mtd partition'\n"
                              "nand erase.chip [clean] - erase entire chip'\n"
                              "nand bad - show bad blocks\n"
                              "nand dump[.oob] off - dump page\n"
                              "nand scrub [-y] off size | scrub.part partition | scrub.chip\n"
                              "    really clean NAND erasing bad blocks (UNSAFE)\n"
                              "nand markbad off [...] - mark bad block(s) at offset (UNSAFE)\n"
                              "nand biterr off bit - make a bit error at offset and bit position (UNSAFE)";

const char *const kScrubWarning = "Warning: scrub option will erase all factory set bad blocks!\n"
                                  "         There is no reliable way to recover them.\n"
                                  "         Use this command only for testing purposes if you\n"
                                  "         are sure of what you are doing!\n"
                                  "\nReally scrub this NAND flash? <y/N>\n";

// The search start of 0 lets rfind match only at the very beginning, so the rest of the text is
// not scanned.
bool startsWith(const std::string &text, const char *prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The part of the chip a command works on. size is what was asked for, and maxSize is the room
// from offset to the end of the chip, which the read and write helpers take as their limit.
struct Range
{
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t maxSize = 0;
};

// Implements the "nand" shell command. nand() picks the subcommand, argOffset() and
// argOffsetSize() turn its text arguments into a checked Range, and erase() or readWrite() hand
// that range to the helpers or, for raw access, to rawAccess(). Chip and RAM both belong to the
// firmware object; this class keeps no state between commands.
class NandCommands : public CommandGroup
{
public:
    // Registers the command at once. The handler captures this, so the object must live as long as
    // the shell may call it.
    explicit NandCommands(Firmware &firmware)
        : m_firmware(firmware), m_console(firmware.console()), m_chip(firmware.nand())
    {
        firmware.shell().add({"nand", int(CommandShell::kMaxArgs), true, "NAND sub-system", kNandHelp,
                              [this](int flag, const std::vector<std::string> &argv) {
                                  // The result is held while settle() runs, because the write
                                  // checks inside nand() must still see the weak byte intact.
                                  // Settling first would have no effect on what this command is
                                  // about to write.
                                  const int rc = nand(flag, argv);
                                  // a weak byte written by this command lets go only now
                                  m_chip.settle();
                                  return rc;
                              }});
    }

private:
    // mtd_arg_off(): an offset (hex) or a partition name
    bool argOffset(const std::string &arg, Range *range)
    {
        if (!str2off(arg, &range->offset)) {
            m_console.puts("mtdparts support missing.\n");
            return false;
        }
        // An offset equal to the chip size is refused too, so maxSize below is at least 1.
        if (range->offset >= m_chip.size()) {
            m_console.puts("Offset exceeds device limit\n");
            return false;
        }
        range->maxSize = m_chip.size() - range->offset;
        // Without a size argument the range runs to the end of the chip; argOffsetSize() replaces
        // this when a size is given.
        range->size = range->maxSize;
        return true;
    }

    // mtd_arg_off_size(): also prints "device 0 ..." on success
    bool argOffsetSize(const std::vector<std::string> &args, Range *range)
    {
        // No arguments means the whole chip. Callers that need an explicit range must check the
        // argument count before they get here, as erase() does.
        if (args.empty()) {
            range->offset = 0;
            range->size = m_chip.size();
            range->maxSize = range->size;
        } else {
            if (!argOffset(args[0], range))
                return false;
            if (args.size() > 1) {
                if (!str2off(args[1], &range->size)) {
                    m_console.printf("'%s' is not a number\n", args[1].c_str());
                    return false;
                }
                // Compared with the room after the offset, not with the chip size: on a
                // 0x10000000-byte chip, offset 0xFFE0000 leaves 0x20000, so a size of 0x40000
                // fails.
                if (range->size > range->maxSize) {
                    m_console.puts("Size exceeds partition or device limit\n");
                    return false;
                }
                // A size of zero fails without a message of its own; the caller just returns an
                // error.
                if (range->size == 0)
                    return false;
            }
        }
        m_console.printf("device %d ", 0);
        // The size alone decides this. It cannot exceed the chip size minus the offset, so a size
        // equal to the whole chip implies offset 0.
        if (range->size == m_chip.size())
            m_console.puts("whole chip\n");
        else
            m_console.printf("offset 0x%llx, size 0x%llx\n", static_cast<unsigned long long>(range->offset),
                             static_cast<unsigned long long>(range->size));
        return true;
    }

    void printInfo()
    {
        // nand_print_and_set_info()
        m_console.printf("Device %d: ", 0);
        m_console.printf("%s, sector size %u KiB\n", "nand0", NandChip::kBlockSize >> 10);
        m_console.printf("  Page size     %8u b\n", NandChip::kPageSize);
        m_console.printf("  OOB size      %8u b\n", NandChip::kOobSize);
        m_console.printf("  Erase size    %8u b\n", NandChip::kBlockSize);
        m_console.printf("  ecc strength  %8d bits\n", 8);
        m_console.printf("  ecc step size %8d b\n", 512);
        m_console.printf("  subpagesize   %8u b\n", NandChip::kPageSize);
        m_console.printf("  options       0x%08x\n", 0x40004000u);
        m_console.printf("  bbt options   0x%08x\n", 0x00008000u);
        // Besides printing, the geometry goes into variables that scripts can use, so "nand info"
        // and "nand device" without a number have this side effect.
        m_firmware.setHexVariable("nand_writesize", NandChip::kPageSize);
        m_firmware.setHexVariable("nand_oobsize", NandChip::kOobSize);
        m_firmware.setHexVariable("nand_erasesize", NandChip::kBlockSize);
    }

    // confirm_yesno() of common/console.c
    bool confirmYesNo()
    {
        // Input typed before the question was shown is thrown away, so that a stray key cannot
        // confirm a scrub.
        while (m_console.tstc())
            m_console.getchar();
        std::string input;
        // Reading stops at a carriage return or after five characters, whichever is first. The
        // longest accepted answer, "yes" with its return, takes four, so a longer one is already a
        // refusal.
        while (input.size() < 5) {
            const char c = m_console.getchar();
            input += c;
            m_console.putc(c);
            if (c == '\r')
                break;
        }
        m_console.putc('\n');
        // The return is part of each comparison, so "yellow" or a bare "y" followed by other
        // letters does not count as consent.
        return startsWith(input, "y\r") || startsWith(input, "Y\r") || startsWith(input, "yes\r")
            || startsWith(input, "YES\r");
    }

    // Handles the erase and scrub families. The argument count is checked strictly before anything
    // is printed or touched, then the range is resolved, a scrub is confirmed, and the block work
    // goes to nandEraseOpts().
    int erase(const std::vector<std::string> &argv, bool quiet)
    {
        const std::string &cmd = argv[1];
        const bool clean = argv.size() > 2 && argv[2] == "clean";
        const bool scrubYes = argv.size() > 2 && argv[2] == "-y";
        // Index of the first positional argument. In "nand erase clean 0 20000" the word "clean"
        // moves it from 2 to 3, and with two arguments wanted the total must be 5.
        const std::size_t o = (clean || scrubYes) ? 3 : 2;
        NandEraseOptions options;
        options.scrub = startsWith(cmd, "scrub");
        std::size_t args = 2;
        // "erase" and "scrub" both have five letters, so whatever follows is the suffix. An
        // unknown one such as "erasefoo" ends in the usage text and erases nothing.
        if (cmd.size() > 5) {
            const std::string suffix = cmd.substr(5);
            if (suffix == ".spread")
                options.spread = true;
            else if (suffix == ".part")
                args = 1;
            else if (suffix == ".chip")
                args = 0;
            else
                return kCmdRetUsage;
        }
        // missing arguments must not turn into a whole-chip erase
        if (argv.size() != o + args)
            return kCmdRetUsage;

        m_console.printf("\nNAND %s: ", cmd.c_str());
        Range range;
        // Only the positional arguments are passed on. For ".chip" the list is empty, which
        // argOffsetSize() takes as the whole chip.
        if (!argOffsetSize(std::vector<std::string>(argv.begin() + long(o), argv.end()), &range))
            return 1;
        options.offset = range.offset;
        options.length = range.size;
        options.jffs2 = clean;
        options.quiet = quiet;
        // "-y" skips the question. The range has been checked and printed by now, so the user sees
        // what is about to be erased before answering.
        if (options.scrub && !scrubYes) {
            m_console.puts(kScrubWarning);
            if (!confirmYesNo()) {
                m_console.puts("scrub aborted\n");
                return 1;
            }
        }
        const int ret = nandEraseOpts(m_console, &m_chip, options);
        m_console.printf("%s\n", ret ? "ERROR" : "OK");
        return ret == 0 ? 0 : 1;
    }

    // raw_access(): whole pages with their OOB, no ECC
    int rawAccess(std::uint32_t address, std::uint64_t offset, std::uint32_t count, bool read, bool noVerify)
    {
        // A raw page in RAM is 2048 data bytes followed by 64 OOB bytes, 2112 in all.
        constexpr std::uint32_t unit = NandChip::kPageSize + NandChip::kOobSize;
        std::vector<std::uint8_t> page(unit);
        std::vector<std::uint8_t> check(unit);
        // The flash offset and the RAM address advance by different steps: after three pages the
        // offset has grown by 6144 and the address by 6336.
        for (std::uint32_t i = 0; i < count; ++i, offset += NandChip::kPageSize, address += unit) {
            // Tested for each page. The step is one page, so a misaligned start already fails on
            // the first round, before any data moves.
            bool ok = offset % NandChip::kPageSize == 0 && offset < m_chip.size();
            if (ok && read) {
                ok = m_chip.read(offset, page.data(), NandChip::kPageSize)
                    && m_chip.readOob(offset, page.data() + NandChip::kPageSize);
                // RAM is written only after both the data and the OOB were read, so a failed page
                // leaves its place in RAM as it was.
                if (ok)
                    m_firmware.ram().write(address, page.data(), unit);
            } else if (ok) {
                m_firmware.ram().read(address, page.data(), unit);
                ok = m_chip.program(offset, page.data(), NandChip::kPageSize)
                    && m_chip.programOob(offset, page.data() + NandChip::kPageSize, 0, NandChip::kOobSize);
                // The page is read back and compared with its OOB. As programming can only clear
                // bits, writing over a page that was not erased fails here whenever a bit would
                // have to go from 0 to 1.
                if (ok && !noVerify) {
                    ok = m_chip.read(offset, check.data(), NandChip::kPageSize)
                        && m_chip.readOob(offset, check.data() + NandChip::kPageSize) && check == page;
                }
            }
            // Stops at the first bad page. Pages handled before it stay written, or stay in RAM
            // for a read.
            if (!ok) {
                m_console.printf("%s: error at offset %llx, ret %d\n", "raw_access",
                                 static_cast<unsigned long long>(offset), -EIO);
                return -EIO;
            }
        }
        return 0;
    }

    // Expects argv as nand, subcommand, RAM address, offset and an optional size or page count.
    // Raw suffixes count in pages and use rawAccess(); the others count in bytes and use the
    // skip-bad helpers.
    int readWrite(const std::vector<std::string> &argv)
    {
        if (argv.size() < 4)
            return kCmdRetUsage;
        const std::string &cmd = argv[1];
        const std::uint32_t address = hextoul(argv[2]);
        const bool read = startsWith(cmd, "read");
        m_console.printf("\nNAND %s: ", read ? "read" : "write");

        const std::size_t dot = cmd.find('.');
        // Cut at the first dot and keeping it, so "write.raw.noverify" gives ".raw.noverify" and a
        // plain "read" gives an empty suffix.
        const std::string suffix = dot == std::string::npos ? std::string() : cmd.substr(dot);
        Range range;
        std::uint64_t rwSize = 0;
        int ret = 0;
        if (startsWith(suffix, ".raw")) {
            const bool noVerify = suffix == ".raw.noverify";
            if (!argOffset(argv[3], &range))
                return 1;
            // One page is transferred when no count is given.
            ulong32 pageCount = 1;
            if (argv.size() > 4 && !str2long(argv[4], &pageCount)) {
                m_console.printf("'%s' is not a number\n", argv[4].c_str());
                return 1;
            }
            // Widened before multiplying: 2097152 pages of 2048 bytes make 2^32, which would wrap
            // to 0 in 32 bits and pass the test.
            if (std::uint64_t(pageCount) * NandChip::kPageSize > range.size) {
                m_console.puts("Size exceeds partition or device limit\n");
                return -1;
            }
            // Used only for the closing message, and counts OOB as well: two pages are reported as
            // 4224 bytes.
            rwSize = std::uint64_t(pageCount) * (NandChip::kPageSize + NandChip::kOobSize);
            ret = rawAccess(address, range.offset, pageCount, read, noVerify);
        } else {
            if (!argOffsetSize(std::vector<std::string>(argv.begin() + 3, argv.end()), &range))
                return 1;
            // Passed by pointer below, so a helper that fails can lower it and the closing message
            // then shows the changed count.
            rwSize = range.size;
            if (suffix.empty() || suffix == ".jffs2" || suffix == ".e" || suffix == ".i") {
                if (read)
                    ret = nandReadSkipBad(m_console, m_chip, m_firmware.ram(), range.offset, &rwSize, range.maxSize,
                                          address);
                else
                    ret = nandWriteSkipBad(m_console, m_chip, m_firmware.ram(), range.offset, &rwSize, range.maxSize,
                                           address, NandWriteMode::Plain);
            } else if (suffix == ".yaffs" && !read) {
                // CONFIG_CMD_NAND_YAFFS of the boot loaders that still have it
                ret = nandWriteSkipBad(m_console, m_chip, m_firmware.ram(), range.offset, &rwSize, range.maxSize,
                                       address, NandWriteMode::YaffsOob);
            } else {
                m_console.printf("Unknown nand command suffix '%s'.\n", suffix.c_str());
                return 1;
            }
        }
        m_console.printf(" %llu bytes %s: %s\n", static_cast<unsigned long long>(rwSize), read ? "read" : "written",
                         ret ? "ERROR" : "OK");
        return ret == 0 ? 0 : 1;
    }

    int nand(int flag, const std::vector<std::string> &argv)
    {
        if (argv.size() < 2)
            return kCmdRetUsage;
        bool quiet = false;
        // A non-zero "quiet" variable suppresses the erase progress. It is read again for each
        // command, so a change takes effect at once.
        if (const auto quietText = m_firmware.environment().get("quiet"))
            quiet = simpleStrtoul(*quietText, 0) != 0;
        const std::string &cmd = argv[1];

        // only "dump" is repeatable
        if ((flag & kCmdFlagRepeat) && cmd != "dump")
            return 0;

        if (cmd == "info") {
            m_console.putc('\n');
            printInfo();
            return 0;
        }
        if (cmd == "device") {
            // With a device number the command just succeeds and prints nothing, since there is a
            // single device and nothing to switch.
            if (argv.size() < 3) {
                m_console.putc('\n');
                printInfo();
            }
            return 0;
        }
        // Only the heading is printed, because the simulated chip has no bad blocks to list.
        if (cmd == "bad") {
            m_console.printf("\nDevice %d bad blocks:\n", 0);
            return 0;
        }
        // Matched by prefix so that suffixed forms arrive too; erase() and readWrite() check the
        // suffix themselves.
        if (startsWith(cmd, "erase") || startsWith(cmd, "scrub"))
            return erase(argv, quiet);
        if (startsWith(cmd, "read") || startsWith(cmd, "write"))
            return readWrite(argv);
        return kCmdRetUsage;
    }

    Firmware &m_firmware;
    // Console and chip are references obtained from the firmware in the constructor, so they must
    // outlive this object.
    Console &m_console;
    NandChip &m_chip;
};

} // namespace

// Ownership of the group passes to the caller, who must keep it while the command can still be
// run.
std::unique_ptr<CommandGroup> addNandCommands(Firmware &firmware)
{
    return std::make_unique<NandCommands>(firmware);
}

} // namespace ubootsim
