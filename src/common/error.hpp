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

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

// The error every cancellation test returns.
inline constexpr std::string_view kCancelled = "installation annulée";

}  // namespace quovina
