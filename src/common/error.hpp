#pragma once
// Errors of the installer: a French message that names the whole chain of causes.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace quovina {

class Error {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}

    const std::string& message() const noexcept { return message_; }
    bool operator==(const Error&) const = default;

private:
    std::string message_;
};

// prefix + " : " + cause, the one way a caller passes an error on.
inline Error wrap(std::string_view prefix, const Error& cause) {
    std::string text(prefix);
    text += " : ";
    text += cause.message();
    return Error(std::move(text));
}

// A value or the error that replaced it. Never dropped unread: a call whose outcome does not matter
// says so with (void).
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
public:
    using std::expected<T, Error>::expected;
    Result() = default;
    Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}
};

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

// The error every cancellation test returns.
inline constexpr std::string_view kCancelled = "installation annulée";

}  // namespace quovina
