// md, mw (cmd/mem.c) and crc32 (common/hash.c)

#include "Console.h"
#include "Crc32.h"
#include "Firmware.h"
#include "UbootText.h"

#include <algorithm>
#include <cctype>

namespace ubootsim {

namespace {

// Both markers are negative, so callers can reject them with one comparison against the valid
// sizes 1, 2 and 4.
constexpr int kDataSizeError = -1;
constexpr int kDataSizeString = -2;
constexpr unsigned kDisplayLineLength = 16; // DISP_LINE_LEN
// Sizes the line buffer in printBuffer(), which limits its line length to match.
constexpr unsigned kMaxLineLengthBytes = 64;

// cmd_get_data_size() on a board without 64-bit data
int dataSize(const std::string &arg, int defaultSize)
{
    const std::size_t len = arg.size();
    // Only a dot in the second-to-last position counts: "md.b" gives 1, while plain "md" falls
    // through to the default size.
    if (len >= 2 && arg[len - 2] == '.') {
        switch (arg[len - 1]) {
        case 'b':
            return 1;
        case 'w':
            return 2;
        case 'l':
            return 4;
        case 's':
            return kDataSizeString;
        default:
            return kDataSizeError;
        }
    }
    return defaultSize;
}

// Registers the memory commands and implements them on the firmware's simulated RAM. The handlers
// capture this, so the group has to live as long as the shell may call them. md leaves its end
// address, size and count in the members so that a repeated command continues from there.
class MemoryCommands : public CommandGroup
{
public:
    explicit MemoryCommands(Firmware &firmware) : m_firmware(firmware), m_console(firmware.console())
    {
        CommandShell &shell = firmware.shell();
        shell.add({"md", 3, true, "memory display", "[.b, .w, .l] address [# of objects]",
                   [this](int flag, const std::vector<std::string> &argv) { return display(flag, argv); }});
        shell.add({"mw", 4, true, "memory write (fill)", "[.b, .w, .l] address value [count]",
                   [this](int, const std::vector<std::string> &argv) { return write(argv); }});
        if (!firmware.config().withoutCrc32) {
            shell.add({"crc32", 4, true, "checksum calculation",
                       "address count [addr]\n    - compute CRC32 checksum [save at addr]",
                       [this](int, const std::vector<std::string> &argv) { return crc(argv); }});
        }
    }

private:
    int display(int flag, const std::vector<std::string> &argv)
    {
        std::uint32_t address = m_lastAddress;
        int size = m_lastSize;
        std::uint32_t length = m_lastLength;
        if (argv.size() < 2)
            return kCmdRetUsage;
        // On a repeat, the arguments are ignored in favour of the saved values. After "md.b
        // 80000000 10", a repeat shows 16 bytes from 80000010.
        if ((flag & kCmdFlagRepeat) == 0) {
            // a new command: its size and address, the length if given
            size = dataSize(argv[0], 4);
            if (size < 0)
                return 1;
            address = hextoul(argv[1]);
            // Numbers are hex. Without a count, the one from the previous md stays in force, 0x40
            // objects at first.
            if (argv.size() > 2)
                length = hextoul(argv[2]);
        }
        const std::uint32_t bytes = std::uint32_t(size) * length;
        printBuffer(address, unsigned(size), length, kDisplayLineLength / unsigned(size));
        // Advances by the full request, even if ^C cut the output short.
        m_lastAddress = address + bytes;
        m_lastLength = length;
        m_lastSize = size;
        return 0;
    }

    // print_buffer(): hex and ASCII lines, ^C checked after each line
    void printBuffer(std::uint32_t address, unsigned width, std::uint32_t count, unsigned lineLength)
    {
        // Keeps lineLength * width within the 64-byte buffer below. width must not be 0, as it is
        // a divisor here.
        if (lineLength * width > kMaxLineLengthBytes)
            lineLength = kMaxLineLengthBytes / width;
        if (lineLength < 1)
            lineLength = kDisplayLineLength / width;
        while (count) {
            const unsigned thisLine = std::min<std::uint32_t>(count, lineLength);
            std::uint8_t bytes[kMaxLineLengthBytes] = {};
            m_firmware.ram().read(address, bytes, thisLine * width);
            std::string line = format("%08lx:", static_cast<unsigned long>(address));
            for (unsigned i = 0; i < thisLine; ++i) {
                std::uint32_t value = 0;
                // Bytes 78 56 34 12 at width 4 print as 12345678.
                for (unsigned b = 0; b < width; ++b)
                    value |= std::uint32_t(bytes[i * width + b]) << (8 * b); // little endian
                line += format(" %0*lx", int(width * 2), static_cast<unsigned long>(value));
            }
            // Each missing object takes two digits per byte plus a space, so one word on a
            // four-word line is padded by 3 * 9 = 27 spaces and the text column stays aligned.
            line.append((lineLength - thisLine) * (width * 2 + 1), ' ');
            line += "  ";
            for (unsigned i = 0; i < thisLine * width; ++i)
                line += (std::isprint(bytes[i]) && bytes[i] < 0x80) ? char(bytes[i]) : '.';
            m_console.puts(line);
            m_console.putc('\n');
            address += thisLine * width;
            count -= thisLine;
            if (m_console.ctrlc())
                return;
        }
    }

    int write(const std::vector<std::string> &argv)
    {
        if (argv.size() < 3 || argv.size() > 4)
            return kCmdRetUsage;
        const int size = dataSize(argv[0], 4);
        // Catches both negative markers, so .s and unknown suffixes write nothing.
        if (size < 1)
            return 1;
        const std::uint32_t address = hextoul(argv[1]);
        const std::uint32_t value = hextoul(argv[2]);
        const std::uint32_t count = argv.size() == 4 ? hextoul(argv[3]) : 1;
        std::uint8_t unit[4];
        // Splits the value low byte first, so a narrower size takes its low part: mw.w with
        // 12345678 uses 78 56. The count is in units of that size, not in bytes.
        for (int i = 0; i < 4; ++i)
            unit[i] = std::uint8_t(value >> (8 * i));
        m_firmware.ram().fill(address, unit, unsigned(size), count);
        return 0;
    }

    int crc(const std::vector<std::string> &argv)
    {
        if (argv.size() < 3)
            return kCmdRetUsage;
        const std::uint32_t address = hextoul(argv[1]);
        const std::uint32_t length = hextoul(argv[2]);
        std::uint32_t value = 0;
        std::vector<std::uint8_t> chunk;
        // Works in pieces of at most 1 MiB to bound the host buffer, feeding each result into the
        // next crc32() call. A length of 0x180000 takes two passes, of 0x100000 and 0x80000 bytes.
        // A length of 0 skips the loop and reports 0.
        for (std::uint64_t done = 0; done < length;) {
            const std::uint64_t size = std::min<std::uint64_t>(length - done, 1 << 20);
            chunk.resize(std::size_t(size));
            m_firmware.ram().read(std::uint32_t(address + done), chunk.data(), size);
            value = crc32(value, chunk.data(), chunk.size());
            done += size;
        }
        // The printed end address is inclusive, hence the - 1.
        m_console.printf("crc32 for %08lx ... %08lx ==> %08x\n", static_cast<unsigned long>(address),
                         static_cast<unsigned long>(std::uint32_t(address + length - 1)), value);
        if (argv.size() > 3) {
            // The checksum is stored high byte first, unlike the values mw writes. 12345678 lands
            // as 12 34 56 78, which md.l then shows as 78563412.
            const std::uint8_t digest[4] = {std::uint8_t(value >> 24), std::uint8_t(value >> 16),
                                            std::uint8_t(value >> 8), std::uint8_t(value)};
            m_firmware.ram().write(hextoul(argv[3]), digest, sizeof digest);
        }
        return 0;
    }

    Firmware &m_firmware;
    Console &m_console;
    // dp_last_addr, dp_last_size, dp_last_length
    std::uint32_t m_lastAddress = 0;
    int m_lastSize = 0;
    std::uint32_t m_lastLength = 0x40;
};

} // namespace

std::unique_ptr<CommandGroup> addMemoryCommands(Firmware &firmware)
{
    // The caller owns the group and must keep it, since the registered handlers point into it.
    return std::make_unique<MemoryCommands>(firmware);
}

} // namespace ubootsim
