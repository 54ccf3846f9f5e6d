#pragma once

// Every key of the settings file, each with its section and the value a
// missing key reads as. Reads and writes name keys only through these.

namespace settings {

inline constexpr const char *kFileName = "Velmora.ini";
inline constexpr const char *kSection = "Config";
inline constexpr const char *kPortsSection = "Ports";

struct IntKey
{
    const char *section;
    const char *name;
    int defaultValue;
};

struct TextKey
{
    const char *section;
    const char *name;
};

// [Config], the dialog's own choices; the six line settings are indices
// into the dialog's radio groups, the addresses 32-bit values written "%d".
// The image paths' keys are in the rows of provisioning/ImageKind.h.
inline constexpr IntKey kSerialPortKey{kSection, "Serial Port", 0}; // read with the port probe's choice instead
inline constexpr IntKey kBaudrateKey{kSection, "Baudrate", 8};
inline constexpr IntKey kDataBitsKey{kSection, "Data Bits", 3};
inline constexpr IntKey kParityKey{kSection, "Parity", 0};
inline constexpr IntKey kStopBitsKey{kSection, "Stop Bits", 0};
inline constexpr IntKey kFlowControlKey{kSection, "Flow Control", 0};
inline constexpr TextKey kUblKey{kSection, "UBL"}; // always written empty, never read
inline constexpr IntKey kServerIpKey{kSection, "Server IP", 0}; // written only: the host's address is used
inline constexpr IntKey kBoardIpKey{kSection, "IP", 0};
inline constexpr IntKey kBoardTypeKey{kSection, "Board Type", 0};
// The next MAC address to hand out, shared by every Velmora window.
inline constexpr TextKey kMacKey{kSection, "MAC"};

// [Ports]: COM1..COM10 name their devices; a lost port is waited for and
// opened again unless Reconnect is 0.
inline constexpr IntKey kReconnectKey{kPortsSection, "Reconnect", 1};
// [Ports] COM<n>.IP: the dotted IPv4 address of the board on that port, for
// a velmora-cli command on several ports (boards can't share an address).
inline constexpr const char *kPortBoardIpSuffix = ".IP";

// [TFTP]: the built-in server.
inline constexpr IntKey kTftpEnabledKey{"TFTP", "Enabled", 1};
inline constexpr IntKey kTftpPortKey{"TFTP", "Port", 69};
// The TFTP window (RFC 7440) the board asks the built-in server for while
// it downloads Velmora's images; 0 leaves the board's environment alone.
inline constexpr IntKey kTftpWindowSizeKey{"TFTP", "WindowSize", 16};

// [Log]: the console log of each connection, and the size its folder is kept to.
inline constexpr IntKey kLogEnabledKey{"Log", "Enabled", 1};
inline constexpr IntKey kLogMaxMbKey{"Log", "MaxMB", 500};

// [Flash]: 0 leaves out the board's own proofs of an image (crc32 of the
// download, the read-back of NAND); the download's size still counts.
inline constexpr IntKey kFlashVerifyKey{"Flash", "Verify", 1};

// [Pool]: the MAC address pool that stations share.
inline constexpr TextKey kPoolDatabaseKey{"Pool", "Database"};
inline constexpr TextKey kPoolNameKey{"Pool", "Name"};

} // namespace settings
