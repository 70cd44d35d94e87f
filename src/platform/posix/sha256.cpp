#include <openssl/evp.h>

#include "platform/fs.hpp"
#include "platform/handle.hpp"
#include "platform/sha256.hpp"

namespace quovina::platform {

namespace {

struct ContextTraits {
    using type = EVP_MD_CTX*;
    static type none() noexcept { return nullptr; }
    static bool valid(type context) noexcept { return context != nullptr; }
    static void close(type context) noexcept { EVP_MD_CTX_free(context); }
};

}  // namespace

struct Sha256::State {
    UniqueHandle<ContextTraits> context{EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr);
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()); }

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length);
    return digest;
}

}  // namespace quovina::platform
