#pragma once

// What U-Boot answers to the commands that prove a download, written once:
// the simulated board's tests and the real U-Boot's (under QEMU) check the
// same lines, so what the simulator prints is proven against the real one.
// Answers are as BoardTerminal::runCommand() returns them: CR LF line ends,
// no echo, no prompt.

#include <QByteArray>

#include <vector>

namespace ubootanswers {

// zlib's CRC-32 (IEEE 802.3), computed independently of any board.
inline quint32 crc32Of(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : data) {
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

inline QByteArray hex8(quint32 value)
{
    return QByteArray::number(value, 16).rightJustified(8, '0');
}

// hash_show(): the end address wraps below the start for a length of 0.
inline QByteArray crc32Line(quint32 address, quint32 length, quint32 crc)
{
    return "crc32 for " + hex8(address) + " ... " + hex8(address + length - 1) + " ==> " + hex8(crc) + "\r\n";
}

inline QByteArray unknownCommand(const QByteArray &name)
{
    return "Unknown command '" + name + "' - try 'help'\r\n";
}

// A build without CONFIG_CRC32_VERIFY, as Debian's.
inline const QByteArray kCrc32Usage = "crc32 - checksum calculation\r\n\r\nUsage:\r\n"
                                      "crc32 address count [addr]\r\n    - compute CRC32 checksum [save at addr]\r\n";

// print_buffer() for md.b of up to 16 bytes.
inline QByteArray mdBytesLine(quint32 address, const QByteArray &bytes)
{
    QByteArray line = hex8(address) + ':';
    QByteArray text;
    for (const char c : bytes) {
        line += ' ' + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
        text += (c >= 0x20 && c < 0x7f) ? c : '.';
    }
    return line + QByteArray((16 - bytes.size()) * 3 + 2, ' ') + text + "\r\n";
}

struct Exchange
{
    QByteArray line;
    QByteArray answer;
};

// crc32 over memory that mw filled, from `base` on (0x300 bytes of free
// RAM): the fills first, each answering nothing, then what crc32 answers,
// odd arguments included.
inline std::vector<Exchange> crc32Exchanges(quint32 base)
{
    const auto at = [base](quint32 offset) { return QByteArray::number(base + offset, 16); };
    QByteArray memory(0x100, '\x5a');
    memory.replace(0x10, 8, QByteArray(8, '\xc3'));
    for (int i = 0; i < 4; ++i)
        memory.replace(0x40 + 4 * i, 4, QByteArray("\x78\x56\x34\x12", 4)); // mw.l is little endian
    const quint32 crc = crc32Of(memory);
    const char bigEndian[4] = {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
    const QByteArray stored(bigEndian, 4);

    return {
        {"mw.b " + at(0) + " 5a 100", ""},
        {"mw.b " + at(0x10) + " c3 8", ""},
        {"mw.l " + at(0x40) + " 12345678 4", ""},
        {"mw.b " + at(0x200) + " 0 10", ""},
        {"crc32 " + at(0) + " 100", crc32Line(base, 0x100, crc)},
        // hex with or without 0x; parsing stops at the first non-hex digit
        {"crc32 0x" + at(0) + " 0x100", crc32Line(base, 0x100, crc)},
        {"crc32 " + at(0) + " 10zz", crc32Line(base, 0x10, crc32Of(memory.left(0x10)))},
        {"crc32 " + at(0x10) + " 8", crc32Line(base + 0x10, 8, crc32Of(QByteArray(8, '\xc3')))},
        {"crc32 " + at(0) + " 1", crc32Line(base, 1, crc32Of("\x5a"))},
        {"crc32 " + at(0) + " 0", crc32Line(base, 0, 0)},
        // the third argument: where to store the CRC, big endian
        {"crc32 " + at(0) + " 100 " + at(0x200), crc32Line(base, 0x100, crc)},
        {"md.b " + at(0x200) + " 4", mdBytesLine(base + 0x200, stored)},
        {"crc32 " + at(0), kCrc32Usage},
        {"crc32", kCrc32Usage},
        {"crc32 " + at(0) + " 100 " + at(0x200) + " 0", kCrc32Usage},
    };
}

} // namespace ubootanswers
