#pragma once
// SHA-256 through the system's cryptography: BCrypt on Windows, OpenSSL natively.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace quovina::platform {

using Sha256Digest = std::array<uint8_t, 32>;

// Incremental hashing, for content that arrives in chunks. Not copyable.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // Ends this computation; the object may not be updated afterwards.
    Sha256Digest finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

Sha256Digest sha256(std::string_view bytes);
// Streams the file through the hash; the file-system error on failure.
Result<Sha256Digest> sha256File(const std::string& path);
// Lower-case hexadecimal, 64 characters.
std::string toHex(const Sha256Digest& digest);

}  // namespace quovina::platform
