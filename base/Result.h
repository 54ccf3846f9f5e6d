#pragma once

// How an operation that can fail hands back what happened: its value, or a
// Failure that says why in words a person can read, with the system's error
// number when one caused it (so a caller can add what to do about it).
// Logic returns these; only the window turns a failure into a message box.
//
// Plain C++: the TFTP server below Qt uses it as the Qt layers above do.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

struct Failure
{
    std::string reason;  // UTF-8
    int systemError = 0; // the errno value behind it; 0 when none
};

template <typename T> class [[nodiscard]] Result
{
    // What the value constructor takes.
    template <typename U> static constexpr bool isValue()
    {
        using Plain = std::decay_t<U>;
        return std::is_convertible_v<U &&, T> && !std::is_same_v<Plain, Failure> && !std::is_same_v<Plain, Result>;
    }

public:
    // Anything that converts to T, e.g. a unique_ptr to a derived class.
    template <typename U = T, typename = std::enable_if_t<isValue<U>()>>
    Result(U &&value) : m_outcome(std::in_place_index<0>, std::forward<U>(value))
    { }
    Result(Failure failure) : m_outcome(std::in_place_index<1>, std::move(failure)) { }

    bool ok() const { return m_outcome.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    const T &value() const & { return std::get<0>(m_outcome); }
    T &value() & { return std::get<0>(m_outcome); }
    T &&value() && { return std::get<0>(std::move(m_outcome)); }

    // Only when !ok().
    const Failure &failure() const { return std::get<1>(m_outcome); }
    // Empty when ok().
    std::string reason() const { return ok() ? std::string() : failure().reason; }
    // 0 when ok() or when no system error caused the failure.
    int systemError() const { return ok() ? 0 : failure().systemError; }

private:
    std::variant<T, Failure> m_outcome;
};

template <> class [[nodiscard]] Result<void>
{
public:
    Result() = default;
    Result(Failure failure) : m_failure(std::move(failure)) { }

    bool ok() const { return !m_failure; }
    explicit operator bool() const { return ok(); }
    // Only when !ok().
    const Failure &failure() const { return *m_failure; }
    // Empty when ok().
    std::string reason() const { return m_failure ? m_failure->reason : std::string(); }
    int systemError() const { return m_failure ? m_failure->systemError : 0; }

private:
    std::optional<Failure> m_failure;
};

} // namespace base
