#pragma once

// Number parsing and formatting the way U-Boot's own helpers do it
// (lib/strto.c, lib/vsprintf.c str2off(), lib/display_options.c
// print_size(), lib/net_utils.c string_to_ip()), so that odd input such as
// "12zz" or "0x" is understood exactly as the board would understand it.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ubootsim {

// U-Boot's ulong on the 32-bit ARM board this simulator stands for.
using ulong32 = std::uint32_t;

// simple_strtoull(): base 0 picks 8/10/16 from the prefix, base 16 skips
// an optional "0x". `end` receives the index of the first unparsed char.
std::uint64_t simpleStrtoull(const std::string &text, unsigned base, std::size_t *end = nullptr);
inline ulong32 simpleStrtoul(const std::string &text, unsigned base, std::size_t *end = nullptr)
{
    return ulong32(simpleStrtoull(text, base, end));
}
inline ulong32 hextoul(const std::string &text, std::size_t *end = nullptr)
{
    return simpleStrtoul(text, 16, end);
}
inline ulong32 dectoul(const std::string &text, std::size_t *end = nullptr)
{
    return simpleStrtoul(text, 10, end);
}
// simple_strtol(): a leading '-' negates.
long simpleStrtol(const std::string &text, unsigned base);

// str2off() / str2long(): whole string must be a hex number.
bool str2off(const std::string &text, std::uint64_t *value);
bool str2long(const std::string &text, ulong32 *value);

// print_size(): "1.5 MiB", "512 Bytes".
std::string formatSize(std::uint64_t size, const char *suffix);

// string_to_ip(): 0 when malformed. Host byte order.
std::uint32_t stringToIp(const std::string &text);
std::string ipToString(std::uint32_t ip);

// printf into a std::string.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace ubootsim
