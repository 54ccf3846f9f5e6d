/*
 * Brings up one simulated boot and hands control to the command shell. The constructor wires
 * console, environment, editor and shell together and then registers the command groups. run()
 * prints the banner, loads the environment from a host file, picks a MAC address, counts down to
 * bootcmd and ends in the shell loop. The environment is the shared state: it must be loaded
 * before the Ethernet and autoboot steps read their variables from it, and saveEnvironment()
 * writes it back to the same file.
 */
#include "Firmware.h"

#include "Console.h"
#include "NandChip.h"
#include "NandUtil.h"
#include "UbootText.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <unistd.h>

namespace ubootsim {

namespace {

Environment::Variables defaultEnvironment(int bootDelay)
{
    // bootcmd is stored with ${loadaddr} unexpanded, so a later change of loadaddr can still
    // affect it when the shell runs it.
    return {
        {"arch", "arm"},
        {"baudrate", "115200"},
        {"board", "sim"},
        {"board_name", "sim"},
        {"bootcmd", "nand read ${loadaddr} 0x200000 0x400000; bootm ${loadaddr}"},
        {"bootdelay", std::to_string(bootDelay)},
        {"cpu", "armv7"},
        {"loadaddr", format("0x%x", board::kDefaultLoadAddress)},
        {"stderr", "serial"},
        {"stdin", "serial"},
        {"stdout", "serial"},
        {"vendor", "velmora"},
    };
}

// string_to_enetaddr() after eth_validate_ethaddr_str() accepted it
bool parseMac(const std::string &text, std::array<std::uint8_t, 6> *mac)
{
    // For "02:00:00:00:00:01" each group uses 2 characters and the step over the separator adds 1,
    // so pos ends at 18 and pos - 1 matches the length 17. Trailing text fails that last test.
    std::size_t pos = 0;
    for (std::size_t i = 0; i < mac->size(); ++i) {
        std::size_t used = 0;
        (*mac)[i] = std::uint8_t(hextoul(text.substr(pos), &used));
        pos += used;
        // The colon check also keeps pos within the text, so the next substr() cannot throw. On
        // failure, mac may already be partly overwritten.
        if (used == 0 || used > 4 || (i < 5 && (pos >= text.size() || text[pos] != ':')))
            return false;
        ++pos;
    }
    return pos - 1 == text.size();
}

std::string macToString(const std::array<std::uint8_t, 6> &mac)
{
    return format("%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

} // namespace

Firmware::Firmware(Console &console, NandChip &nand, const BoardConfig &config)
    : m_console(console)
    , m_nand(nand)
    , m_config(config)
    , m_environment(defaultEnvironment(config.bootDelay))
    , m_editor(console)
    , m_shell(console, m_environment, m_editor)
{
    // Registration comes last because the groups reach into the shell, environment and console
    // built above. The groups are kept in m_commandGroups because handlers such as those of
    // MemoryCommands capture the group's this pointer.
    m_commandGroups.push_back(addCoreCommands(*this));
    m_commandGroups.push_back(addEnvironmentCommands(*this));
    m_commandGroups.push_back(addMemoryCommands(*this));
    m_commandGroups.push_back(addNandCommands(*this));
    m_commandGroups.push_back(addNetCommands(*this));
}

Firmware::~Firmware() = default;

void Firmware::setHexVariable(const std::string &name, std::uint64_t value)
{
    // Plain hex digits without a 0x prefix: 4194304 is stored as "400000".
    m_environment.set(m_console, name, format("%llx", static_cast<unsigned long long>(value)));
}

void Firmware::announce()
{
    // display_options(), then what board_init_f/board_init_r announce
    m_console.printf("\n\n%s\n\n", board::kVersionString);
    m_console.puts("Model: Velmora simulated board\n");
    m_console.puts("DRAM:  ");
    m_console.puts(formatSize(board::kDramSize, ""));
    m_console.putc('\n');
    m_console.puts("Core:  27 devices, 18 uclasses, devicetree: separate\n");
    m_console.printf("NAND:  %llu MiB\n", static_cast<unsigned long long>(m_nand.size() >> 20));
    // Must precede setUpEthernet(), which looks up ethaddr in the loaded variables.
    loadEnvironment();
    m_console.puts("In:    serial\n");
    m_console.puts("Out:   serial\n");
    m_console.puts("Err:   serial\n");
    setUpEthernet();
}

void Firmware::loadEnvironment()
{
    // env_load() / env/nand.c: a missing or damaged copy reads as bad CRC
    m_console.printf("Loading Environment from %s... ", "NAND");
    std::ifstream file(m_config.environmentPath, std::ios::binary);
    std::vector<std::uint8_t> block;
    if (file)
        block.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    // A missing or empty file leaves block empty, so it skips the import and takes the same
    // default path as a failed one.
    if (!block.empty() && m_environment.importStorage(block) == Environment::LoadResult::Ok) {
        m_console.puts("OK\n");
        return;
    }
    m_console.printf("*** Warning - %s, using default environment\n\n", "bad CRC");
    m_environment.resetToDefault();
}

void Firmware::setUpEthernet()
{
    // initr_net(): eth_initialize() probes the MAC; without a valid
    // ethaddr it makes up a random locally administered one
    // (CONFIG_NET_RANDOM_ETHADDR) and does not store it.
    m_console.puts("Net:   ");
    const auto ethaddr = m_environment.get("ethaddr");
    if (!ethaddr || !parseMac(*ethaddr, &m_mac)) {
        std::random_device random;
        for (auto &byte : m_mac)
            byte = std::uint8_t(random());
        // For example, a random first byte 0x35 becomes 0x34 here and 0x36 after the next line.
        m_mac[0] &= 0xfe; // unicast
        m_mac[0] |= 0x02; // locally administered
        m_console.printf("\nWarning: %s (eth%d) using random MAC address - %s\n", board::kEthernetDevice, 0,
                         macToString(m_mac).c_str());
    }
    m_console.printf("eth%d: %s", 0, board::kEthernetDevice);
    m_console.putc('\n');
}

bool Firmware::abortBoot(int bootDelay)
{
    // abortboot_single_key()
    bool abort = false;
    m_console.printf("Hit any key to stop autoboot: %2d ", bootDelay);
    // A key that is already waiting stops the boot even when the delay is 0, a case in which the
    // loop below does not run.
    if (m_console.tstc()) {
        m_console.getchar();
        m_console.puts("\b\b\b 0");
        abort = true;
    }
    // The prompt ends in a three-character field, which each pass backs over and rewrites. A delay
    // of 3 shows 3, 2, 1, 0. A key press sets the count to 0, so the display ends the same way. A
    // negative delay skips the loop and does not abort.
    while (bootDelay > 0 && !abort) {
        --bootDelay;
        if (m_console.waitForInput(1000)) {
            abort = true;
            bootDelay = 0;
            m_console.getchar();
        }
        m_console.printf("\b\b\b%2d ", bootDelay);
    }
    m_console.putc('\n');
    return abort;
}

void Firmware::run()
{
    // the UART comes out of reset with an empty FIFO
    m_console.discardInput();
    announce();

    // main_loop(): bootdelay_process() and autoboot_command()
    const auto delayText = m_environment.get("bootdelay");
    const int bootDelay = delayText ? int(simpleStrtol(*delayText, 10)) : m_config.bootDelay;
    const auto bootcmd = m_environment.get("bootcmd");
    // -2 runs bootcmd without a countdown, -1 goes straight to the prompt, and other values count
    // down first. If bootcmd returns, the shell loop takes over.
    if (bootcmd && (bootDelay == -2 || (bootDelay != -1 && !abortBoot(bootDelay))))
        m_shell.runCommandList(*bootcmd, 0);

    m_shell.loop();
}

int Firmware::saveEnvironment()
{
    m_console.printf("Saving Environment to %s... ", "NAND");
    const std::vector<std::uint8_t> block = m_environment.exportStorage(m_console);
    // An empty block means the export failed, so stop before the stored file is touched.
    if (block.empty()) {
        m_console.printf("Failed (%d)\n", 1);
        return 1;
    }
    // erase_and_write_env(): the erase always reports its progress
    m_console.printf("Erasing %s...\n", "NAND");
    NandEraseOptions erase;
    erase.offset = board::kEnvironmentOffset;
    erase.length = board::kEnvironmentRange;
    nandEraseOpts(m_console, nullptr, erase);
    m_console.printf("Writing to %s... ", "NAND");

    // written next to the chip image, replaced in one step
    const std::string temporary = m_config.environmentPath + ".new";
    bool written = false;
    if (std::FILE *file = std::fopen(temporary.c_str(), "wb")) {
        written = std::fwrite(block.data(), 1, block.size(), file) == block.size();
        // fclose() stands first so that the file is closed even after a short write. Its result
        // counts because buffered data may fail to reach the disk only at this point.
        written = std::fclose(file) == 0 && written;
    }
    // The temporary name shares the target's directory, as rename() does not work across file
    // systems. Until it succeeds, the previous environment file stays whole.
    written = written && std::rename(temporary.c_str(), m_config.environmentPath.c_str()) == 0;
    if (!written)
        ::unlink(temporary.c_str());
    m_console.puts(written ? "OK\n" : "FAILED!\n");
    if (!written) {
        m_console.printf("Failed (%d)\n", 1);
        return 1;
    }
    m_console.puts("OK\n");
    return 0;
}

void Firmware::runOperatingSystem()
{
    // Input is read and dropped; only an exception out of getchar() leaves this loop.
    for (;;)
        m_console.getchar();
}

} // namespace ubootsim
