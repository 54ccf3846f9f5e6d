// tftpboot (cmd/net.c netboot_common(), net/net.c net_loop() prerequisites)

#include "Console.h"
#include "Firmware.h"
#include "TftpClient.h"
#include "TftpLink.h"
#include "UbootText.h"

#include <memory>

namespace ubootsim {

namespace {

constexpr std::size_t kBootFileNameSize = 1024; // net_boot_file_name[]
// As with the size above, the limit includes a terminating NUL, so a request name keeps at most
// 127 characters.
constexpr std::size_t kTftpFileNameMax = 128;   // MAX_LEN of net/tftp.c
constexpr unsigned kTftpBlockSizeCap = 1468;    // fits an Ethernet frame

// copy_filename(): drops surrounding double quotes, bounded
std::string copyFilename(const std::string &source, std::size_t size)
{
    // An opening quote uses up one unit of the size, and the loop decrements before it tests. With
    // a size of 1024 a plain name keeps up to 1023 characters and a quoted one up to 1022. Copying
    // also stops at the next quote, so "a b"c yields a b.
    std::size_t pos = 0;
    if (!source.empty() && source[0] == '"') {
        ++pos;
        --size;
    }
    std::string out;
    while (--size > 0 && pos < source.size() && source[pos] != '"')
        out += source[pos++];
    return out;
}

// Registers the tftpboot command and holds what must survive between two runs of it. The
// registered handler captures this, so the object has to live as long as the shell can call the
// command.
class NetCommands : public CommandGroup
{
public:
    explicit NetCommands(Firmware &firmware) : m_firmware(firmware), m_console(firmware.console())
    {
        firmware.shell().add({"tftpboot", 3, true, "load file via network using TFTP protocol",
                              "[loadAddress] [[hostIPaddr:]bootfilename]",
                              [this](int, const std::vector<std::string> &argv) { return tftp(argv); }});
    }

private:
    std::uint32_t ipVariable(const char *name) const
    {
        const auto value = m_firmware.environment().get(name);
        return value ? stringToIp(*value) : 0;
    }

    std::string bootfileVariable() const
    {
        return copyFilename(m_firmware.environment().get("bootfile").value_or(std::string()), kBootFileNameSize);
    }

    // Works in stages: choose load address and file name, check the addresses, build the request
    // from the environment, then run the transfer over the chosen link. The load address is stored
    // in the firmware before the checks, so a command that fails later still leaves the new
    // address in force.
    int tftp(const std::vector<std::string> &argv)
    {
        Environment &environment = m_firmware.environment();
        // Applied before the arguments are parsed, so that an address on the command line
        // overrides the variable.
        if (const auto loadaddr = environment.get("loadaddr"))
            m_firmware.setImageLoadAddress(hextoul(*loadaddr));

        // parse_args()
        std::string bootFileName;
        switch (argv.size()) {
        case 1:
            bootFileName = bootfileVariable();
            break;
        case 2: {
            // an address, or a file name that cannot pass for one
            std::size_t end = 0;
            const std::uint32_t address = hextoul(argv[1], &end);
            // The argument counts as an address only if the hex parser consumed all of it.
            // "80000000" and even "face" are addresses, while "beef.img" stops at the dot and
            // becomes the file name.
            if (end == argv[1].size()) {
                m_firmware.setImageLoadAddress(address);
                bootFileName = bootfileVariable();
            } else {
                bootFileName = copyFilename(argv[1], kBootFileNameSize);
            }
            break;
        }
        case 3:
            m_firmware.setImageLoadAddress(hextoul(argv[1]));
            bootFileName = copyFilename(argv[2], kBootFileNameSize);
            break;
        default:
            return kCmdRetUsage;
        }

        // net_check_prereq(TFTPGET)
        const std::uint32_t ourIp = ipVariable("ipaddr");
        std::uint32_t serverIp = ipVariable("serverip");
        // A colon in the name may bring its own server address, so a missing serverip is let
        // through here and the prefix is evaluated further down.
        if (serverIp == 0 && bootFileName.find(':') == std::string::npos) {
            m_console.puts("*** ERROR: `serverip' not set\n");
            return kCmdRetFailure;
        }
        if (ourIp == 0) {
            m_console.puts("*** ERROR: `ipaddr' not set\n");
            return kCmdRetFailure;
        }

        TftpRequest request;
        request.deviceName = board::kEthernetDevice;
        request.ourIp = ourIp;
        request.gatewayIp = ipVariable("gatewayip");
        request.netmask = ipVariable("netmask");
        request.loadAddress = m_firmware.imageLoadAddress();
        request.ramStart = board::kDramBase;
        // Leaves the reserved top of DRAM outside the window. The client compares each block
        // against this exclusive end and fails the transfer rather than write past it.
        request.ramEnd = board::kDramBase + board::kDramSize - board::kReservedTop;
        request.serverPort = m_firmware.config().tftpPort;

        // tftp_start(): CONFIG_NET_TFTP_VARS
        if (const auto value = environment.get("tftpblocksize"))
            request.blockSizeOption = unsigned(simpleStrtol(*value, 10));
        // A static of net/tftp.c: deleting the variable leaves the last
        // value in force until the board starts again.
        if (const auto value = environment.get("tftpwindowsize"))
            m_windowSizeOption = std::uint16_t(simpleStrtol(*value, 10));
        request.windowSizeOption = m_windowSizeOption;
        if (const auto value = environment.get("tftptimeout"))
            request.timeoutMs = static_cast<unsigned long>(simpleStrtol(*value, 10));
        // The request packet carries the timeout in whole seconds (timeoutMs / 1000), so anything
        // below 1000 would be announced as 0.
        if (request.timeoutMs < 1000) {
            m_console.printf("TFTP timeout (%lu ms) too low, set min = 1000 ms\n", request.timeoutMs);
            request.timeoutMs = 1000;
        }
        if (const auto value = environment.get("tftptimeoutcountmax"))
            request.timeoutCountMax = int(simpleStrtol(*value, 10));
        if (request.timeoutCountMax < 0) {
            m_console.printf("TFTP timeout count max (%d ms) negative, set to 0\n", request.timeoutCountMax);
            request.timeoutCountMax = 0;
        }
        // Checked after the environment was read, so it also catches a negative variable: -1 turns
        // into a huge unsigned number and is capped to 1468.
        if (request.blockSizeOption > kTftpBlockSizeCap) {
            m_console.printf("Capping tftp block size option to %u (was %u)\n", kTftpBlockSizeCap,
                             request.blockSizeOption);
            request.blockSizeOption = kTftpBlockSizeCap;
        }

        // net_parse_bootfile(): "[server:]file"
        if (bootFileName.empty()) {
            request.filename =
                format("%02X%02X%02X%02X.img", ourIp >> 24, (ourIp >> 16) & 0xFF, (ourIp >> 8) & 0xFF, ourIp & 0xFF);
            m_console.printf("*** Warning: no boot file name; using '%s'\n", request.filename.c_str());
        } else {
            const std::size_t colon = bootFileName.find(':');
            const std::uint32_t named = colon == std::string::npos ? 0 : stringToIp(bootFileName);
            if (named) {
                serverIp = named;
                request.filename = bootFileName.substr(colon + 1);
            } else {
                request.filename = bootFileName;
            }
            // Cut only after the server prefix is gone, so the prefix does not use up any of the
            // 127 characters.
            if (request.filename.size() > kTftpFileNameMax - 1)
                request.filename.resize(kTftpFileNameMax - 1);
        }
        // Set this late because the file name may have replaced the value from the environment.
        request.serverIp = serverIp;

        // Port 0 lets the system pick a free local port for the UDP link. The directory link has
        // no use for a port.
        std::uint16_t localPort = 0;
        if (const auto value = environment.get("tftpdstp"))
            request.serverPort = std::uint16_t(simpleStrtol(*value, 10));
        if (const auto value = environment.get("tftpsrcp"))
            localPort = std::uint16_t(simpleStrtol(*value, 10));

        // Declared before the client because run() keeps a plain pointer to the link while the
        // transfer lasts.
        std::unique_ptr<TftpLink> link;
        if (m_firmware.config().tftpOverNetwork)
            link = std::make_unique<UdpTftpLink>(m_console, serverIp, localPort, ourIp);
        else
            link = std::make_unique<DirectoryTftpLink>(m_console, m_firmware.config().tftpDirectory);
        if (!link->isOpen()) {
            m_console.puts("*** ERROR: No ethernet found.\n");
            return kCmdRetFailure;
        }

        TftpClient client(m_console, m_firmware.ram());
        const long long size = client.run(*link, request);
        if (size < 0)
            return kCmdRetFailure;
        // An empty file is a success but leaves filesize and fileaddr as they were, so they may
        // still describe an earlier download.
        if (size > 0) {
            damageDownload(request.loadAddress, std::uint64_t(size));
            m_firmware.setHexVariable("filesize", std::uint64_t(size));
            m_firmware.setHexVariable("fileaddr", request.loadAddress);
        }
        return kCmdRetSuccess;
    }

    // The test switch for a RAM copy that differs from the file served.
    void damageDownload(std::uint32_t loadAddress, std::uint64_t size)
    {
        // An offset at or beyond the end of the download is ignored, so memory outside the loaded
        // file is not touched.
        const auto at = m_firmware.config().damageDownloadAt;
        if (!at || *at >= size)
            return;
        const std::uint32_t address = loadAddress + *at;
        std::uint8_t byte = 0;
        m_firmware.ram().read(address, &byte, 1);
        // Inverting every bit guarantees a different value whatever was loaded, for example 0x5A
        // becomes 0xA5.
        byte = std::uint8_t(~byte);
        m_firmware.ram().write(address, &byte, 1);
    }

    Firmware &m_firmware;
    Console &m_console;
    // Kept in the object rather than in the request, because a request is built anew for each
    // command.
    std::uint16_t m_windowSizeOption = 1; // CONFIG_TFTP_WINDOWSIZE
};

} // namespace

std::unique_ptr<CommandGroup> addNetCommands(Firmware &firmware)
{
    return std::make_unique<NetCommands>(firmware);
}

} // namespace ubootsim
