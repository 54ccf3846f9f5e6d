/*
 * Goes through the client's options in order and decides on each. An accepted one puts its reply
 * text in the accepted list and, except for tsize, the same value in the settings, so both sides
 * work with equal numbers. A skipped option gets no reply and leaves its default in force.
 */
#include "tftp/Options.h"

#include <algorithm>

namespace tftp {

namespace {

// Far above every option's limit, yet small enough that ten times it plus a digit fits in 64 bits.
// Clamping after each digit therefore keeps a number of any length from wrapping round.
constexpr std::uint64_t kSaturated = 1'000'000'000'000ULL;

bool seen(const std::vector<Option> &accepted, const char *name)
{
    return std::any_of(accepted.begin(), accepted.end(),
                       [name](const Option &option) { return equalsIgnoringCase(option.name, name); });
}

} // namespace

std::optional<std::uint64_t> parseOptionNumber(const std::string &text)
{
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = std::min(kSaturated, value * 10 + static_cast<std::uint64_t>(c - '0'));
    }
    return value;
}

Negotiation negotiate(const std::vector<Option> &requested, std::uint64_t fileSize, const NegotiationLimits &limits)
{
    Negotiation result;
    result.settings.timeout = limits.defaultTimeout;
    // With a limit of 0 the window would be answered as 0, so it is at least 1.
    const std::uint16_t maxWindow = std::max<std::uint16_t>(1, limits.maxWindowSize);

    for (const Option &option : requested) {
        // The first occurrence of an option counts; repeats are ignored.
        static const char *const known[] = {"blksize", "timeout", "tsize", "windowsize"};
        const auto name = std::find_if(std::begin(known), std::end(known),
                                       [&option](const char *k) { return equalsIgnoringCase(option.name, k); });
        if (name == std::end(known) || seen(result.accepted, *name))
            continue;
        const std::optional<std::uint64_t> value = parseOptionNumber(option.value);
        // This holds for tsize too, although its number is not used further.
        if (!value)
            continue;
        const std::string key = *name;
        if (key == "blksize") {
            if (*value < kMinBlockSize)
                continue;
            // The minimum is taken before the cast: 70000 becomes 65464, while a bare cast to 16
            // bits would give 4464.
            const auto size = static_cast<std::uint16_t>(std::min<std::uint64_t>(*value, kMaxBlockSize));
            result.settings.blockSize = size;
            result.accepted.push_back({option.name, std::to_string(size)});
        } else if (key == "timeout") {
            if (*value < 1 || *value > 255)
                continue;
            result.settings.timeout = std::chrono::seconds(*value);
            result.accepted.push_back({option.name, std::to_string(*value)});
        } else if (key == "tsize") {
            // curl takes "tsize 0" in an OACK for an error and gives up;
            // leaving the option out is allowed and serves empty files too.
            if (fileSize == 0)
                continue;
            result.accepted.push_back({option.name, std::to_string(fileSize)});
        } else if (key == "windowsize") {
            if (*value < 1 || *value > 65535)
                continue;
            // The range check is on what the client asked for, the cap on what it gets: 100 under
            // a limit of 64 is answered with 64.
            const auto window = static_cast<std::uint16_t>(std::min<std::uint64_t>(*value, maxWindow));
            result.settings.windowSize = window;
            result.accepted.push_back({option.name, std::to_string(window)});
        }
    }
    return result;
}

} // namespace tftp
