#pragma once

// One run of the boot loader, from the banner to the command loop:
// board_init_r's announcements, env_load(), the Ethernet MAC set-up,
// main_loop() with bootdelay_process()/autoboot_command() and the
// single-key countdown of common/autoboot.c, then cli_loop().

#include "BoardConfig.h"
#include "CommandShell.h"
#include "Environment.h"
#include "LineEditor.h"
#include "Ram.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ubootsim {

class Console;
class NandChip;

// The board's fixed properties.
namespace board {
constexpr const char *kVersionString = "U-Boot 2025.01 (Jan 07 2025 - 12:00:00 +0000) velmora-sim";
constexpr const char *kEthernetDevice = "ethernet@30be0000";
constexpr std::uint32_t kDramBase = 0x80000000;
constexpr std::uint64_t kDramSize = 512ULL << 20;
// The relocated U-Boot, its heap and stack at the top of DRAM: the LMB keeps
// downloads out of there.
constexpr std::uint64_t kReservedTop = 16ULL << 20;
constexpr std::uint32_t kDefaultLoadAddress = 0x82000000; // CONFIG_SYS_LOAD_ADDR
constexpr std::uint64_t kEnvironmentOffset = 0x100000;    // CONFIG_ENV_OFFSET
constexpr std::uint64_t kEnvironmentRange = Environment::kStorageSize;
} // namespace board

// A set of related commands and the state they keep between calls.
class CommandGroup
{
public:
    virtual ~CommandGroup() = default;
};

class Firmware
{
public:
    Firmware(Console &console, NandChip &nand, const BoardConfig &config);
    ~Firmware();
    Firmware(const Firmware &) = delete;
    Firmware &operator=(const Firmware &) = delete;

    // Runs until an exception (reset, power cycle, shutdown) ends it.
    [[noreturn]] void run();

    Console &console() { return m_console; }
    NandChip &nand() { return m_nand; }
    Environment &environment() { return m_environment; }
    Ram &ram() { return m_ram; }
    CommandShell &shell() { return m_shell; }
    const BoardConfig &config() const { return m_config; }

    // image_load_addr of net/net.c: the last load address, used by bootm
    std::uint32_t imageLoadAddress() const { return m_imageLoadAddress; }
    void setImageLoadAddress(std::uint32_t address) { m_imageLoadAddress = address; }
    const std::array<std::uint8_t, 6> &macAddress() const { return m_mac; }

    // env_set_hex()
    void setHexVariable(const std::string &name, std::uint64_t value);
    // saveenv: env_save() + env/nand.c
    int saveEnvironment();
    // After "Starting kernel ..." the boot loader is gone: the console is
    // dead until the next power cycle.
    [[noreturn]] void runOperatingSystem();

private:
    void announce();
    void loadEnvironment();
    void setUpEthernet();
    bool abortBoot(int bootDelay);

    Console &m_console;
    NandChip &m_nand;
    const BoardConfig &m_config;
    Environment m_environment;
    Ram m_ram;
    LineEditor m_editor;
    CommandShell m_shell;
    std::vector<std::unique_ptr<CommandGroup>> m_commandGroups;
    std::uint32_t m_imageLoadAddress = board::kDefaultLoadAddress;
    std::array<std::uint8_t, 6> m_mac{};
};

std::unique_ptr<CommandGroup> addCoreCommands(Firmware &firmware);
std::unique_ptr<CommandGroup> addEnvironmentCommands(Firmware &firmware);
std::unique_ptr<CommandGroup> addMemoryCommands(Firmware &firmware);
std::unique_ptr<CommandGroup> addNandCommands(Firmware &firmware);
std::unique_ptr<CommandGroup> addNetCommands(Firmware &firmware);

} // namespace ubootsim
