/*
 * Parses numbers and addresses out of text and formats sizes and addresses back into text. The
 * digit loop in simpleStrtoull does the work for the parsers here, once fixupRadix has settled the
 * base and skipped a prefix; stricter callers compare its end index with the text's length to
 * refuse trailing characters. Output goes through format, which measures the result before writing
 * it. No state is kept between calls.
 */
#include "UbootText.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

namespace ubootsim {

namespace {

// _parse_integer_fixup_radix() of lib/strto.c
std::size_t fixupRadix(const std::string &s, unsigned *base)
{
    std::size_t pos = 0;
    if (!s.empty() && s[0] == '0') {
        const int ch = s.size() > 1 ? std::tolower(static_cast<unsigned char>(s[1])) : 0;
        // The prefix overrides the caller's base, so a decimal parse of "0x1F" gives 31. A bare
        // "0x" is consumed whole and yields 0.
        if (ch == 'x') {
            *base = 16;
            pos = 2;
        } else if (*base == 0) {
            *base = 8;
        }
    }
    if (*base == 0)
        *base = 10;
    return pos;
}

unsigned decodeDigit(char c)
{
    const int ch = std::tolower(static_cast<unsigned char>(c));
    // 256 exceeds the bases used here, so the digit loop stops at such a character.
    if (!std::isxdigit(ch))
        return 256;
    return ch <= '9' ? unsigned(ch - '0') : unsigned(ch - 'a' + 10);
}

} // namespace

std::uint64_t simpleStrtoull(const std::string &text, unsigned base, std::size_t *end)
{
    std::size_t pos = fixupRadix(text, &base);
    std::uint64_t result = 0;
    while (pos < text.size()) {
        const unsigned value = decodeDigit(text[pos]);
        // With base 16, "12zz" stops here with 0x12 and end index 2.
        if (value >= base)
            break;
        result = result * base + value;
        ++pos;
    }
    if (end)
        *end = pos;
    return result;
}

long simpleStrtol(const std::string &text, unsigned base)
{
    if (!text.empty() && text[0] == '-')
        return -long(simpleStrtoul(text.substr(1), base));
    return long(simpleStrtoul(text, base));
}

bool str2off(const std::string &text, std::uint64_t *value)
{
    std::size_t end = 0;
    *value = simpleStrtoull(text, 16, &end);
    return !text.empty() && end == text.size();
}

bool str2long(const std::string &text, ulong32 *value)
{
    std::size_t end = 0;
    *value = hextoul(text, &end);
    return !text.empty() && end == text.size();
}

std::string formatSize(std::uint64_t size, const char *suffix)
{
    static const char names[] = {'E', 'P', 'T', 'G', 'M', 'K'};
    // The shift starts at 60 for 'E' and falls by 10 per name to 10 for 'K'.
    unsigned d = 10 * sizeof names;
    char c = 0;
    unsigned i = 0;
    for (; i < sizeof names; ++i, d -= 10) {
        if (size >> d) {
            c = names[i];
            break;
        }
    }
    if (!c)
        return format("%u Bytes%s", unsigned(size), suffix);

    unsigned long n = static_cast<unsigned long>(size >> d);
    const std::uint64_t f = size & ((1ULL << d) - 1);
    unsigned long m = 0;
    if (f) {
        // Tenths, rounded by adding half a unit: for 1572864, d is 20 and f is 524288, which gives
        // 5 and prints "1.5 MiB".
        m = static_cast<unsigned long>((10ULL * f + (1ULL << (d - 1))) >> d);
        // Ten tenths carry into n. 1048575 gives n = 1023 and m = 10, so n becomes 1024 and the
        // text "1 MiB" instead of "1024 KiB".
        if (m >= 10) {
            m -= 10;
            n += 1;
            if (n == 1024 && i > 0) {
                n = 1;
                m = 0;
                c = names[i - 1];
            }
        }
    }
    std::string out = format("%lu", n);
    if (m)
        out += format(".%lu", m);
    out += format(" %ciB%s", c, suffix);
    return out;
}

std::uint32_t stringToIp(const std::string &text)
{
    std::uint32_t addr = 0;
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        std::size_t used = 0;
        const std::string rest = text.substr(pos);
        const ulong32 val = dectoul(rest, &used);
        const std::size_t e = pos + used;
        if (val > 255)
            return 0;
        // The first three numbers need a dot after them; text following the fourth is ignored.
        if (i != 3 && (e >= text.size() || text[e] != '.'))
            return 0;
        addr = (addr << 8) | (val & 0xFF);
        pos = e < text.size() ? e + 1 : e;
    }
    return addr;
}

std::string ipToString(std::uint32_t ip)
{
    return format("%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
}

std::string format(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // The measuring pass uses up its va_list, so it gets a copy and the writing pass keeps the
    // original.
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (needed > 0) {
        out.resize(std::size_t(needed) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, args);
        out.resize(std::size_t(needed));
    }
    va_end(args);
    return out;
}

} // namespace ubootsim
