#include "platform/sha256.hpp"

#include <vector>

#include "platform/fs.hpp"

namespace quovina::platform {

Sha256Digest sha256(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finish();
}

Result<Sha256Digest> sha256File(const std::string& path) {
    auto file = openFile(path, OpenMode::Read);
    if (!file) return std::unexpected(file.error());
    std::vector<char> buffer(1 << 20);
    Sha256 hash;
    while (true) {
        auto n = file->read(buffer);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        hash.update(std::string_view(buffer.data(), *n));
    }
    return hash.finish();
}

std::string toHex(const Sha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (const uint8_t byte : digest) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
    return out;
}

}  // namespace quovina::platform
