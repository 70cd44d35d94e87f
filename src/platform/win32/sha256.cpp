#include <windows.h>
#include <bcrypt.h>

#include "platform/sha256.hpp"
#include "platform/win32/handles.hpp"

namespace quovina::platform {
namespace {

// One algorithm provider for the whole process: opening it is the expensive part.
BCRYPT_ALG_HANDLE sha256Provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        if (BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) return BCRYPT_ALG_HANDLE{};
        return handle;
    }();
    return provider;
}

}  // namespace

struct Sha256::State {
    win32::HashHandle hash;
};

// The hash object's memory is allocated by BCrypt itself (Windows 7 and later accept a null
// buffer), so nothing of its size needs to be queried here.
Sha256::Sha256() : state_(std::make_unique<State>()) {
    if (const auto provider = sha256Provider())
        BCryptCreateHash(provider, state_->hash.out(), nullptr, 0, nullptr, 0, 0);
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
    if (!state_->hash) return;
    // BCryptHashData takes a ULONG length: feed very large inputs in pieces.
    while (!bytes.empty()) {
        const ULONG chunk = static_cast<ULONG>(std::min<size_t>(bytes.size(), 1u << 30));
        BCryptHashData(state_->hash.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), chunk, 0);
        bytes.remove_prefix(chunk);
    }
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    if (state_->hash) BCryptFinishHash(state_->hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0);
    return digest;
}

}  // namespace quovina::platform
