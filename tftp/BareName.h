#pragma once

// The bare file name of an image's path: the name the board asks the TFTP
// server for. The line sent to the board and the names the built-in server
// answers to both take it from here, so the board is never sent a name the
// server would refuse. Plain C++: the TFTP library has no Qt.

#include <cstddef>
#include <string>
#include <string_view>

namespace filename {

enum class SeparatorRule {
    Windows, // "\" only: "/" and a drive's ":" stay part of the name
    Posix,   // "/" or "\"
};

// The rule of the system Velmora runs on.
inline constexpr SeparatorRule kHostRule = SeparatorRule::Posix;

namespace detail {

// Separators are ASCII: no byte of a UTF-8 sequence and no UTF-16 unit
// of another character equals one.
template <typename Char> constexpr std::size_t BareNameStart(std::basic_string_view<Char> path, SeparatorRule rule)
{
    for (std::size_t end = path.size(); end > 0; --end) {
        const Char c = path[end - 1];
        if (c == Char('\\') || (rule == SeparatorRule::Posix && c == Char('/')))
            return end;
    }
    return 0;
}

} // namespace detail

// Where the bare name begins: just after the last separator, 0 when there
// is none. A path that ends in a separator has an empty bare name.
constexpr std::size_t BareNameStart(std::string_view utf8Path, SeparatorRule rule = kHostRule)
{
    return detail::BareNameStart(utf8Path, rule);
}
constexpr std::size_t BareNameStart(std::u16string_view utf16Path, SeparatorRule rule = kHostRule)
{
    return detail::BareNameStart(utf16Path, rule);
}

inline std::string BareName(std::string_view utf8Path, SeparatorRule rule = kHostRule)
{
    return std::string(utf8Path.substr(BareNameStart(utf8Path, rule)));
}

} // namespace filename
