// libFuzzer target of the ZIP reader: any bytes as an archive. The reader must refuse or read
// each entry without a memory error, undefined behaviour or a crash, never hand over more bytes
// than the entry announces, and never call an entry good whose size differs from the announced.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fsutil/zipreader.hpp"

using namespace quovina;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto archive = fsutil::zip::Archive::open(fsutil::zip::memorySource({reinterpret_cast<const char*>(data), size}));
    if (!archive) return 0;
    for (const auto& entry : archive->entries()) {
        (void)entry.permissions();
        (void)entry.isDirectory();
        uint64_t received = 0;
        const auto read = archive->read(entry, [&](std::string_view bytes) -> Result<void> {
            received += bytes.size();
            if (received > entry.uncompressedSize) __builtin_trap();
            return {};
        });
        if (read && received != entry.uncompressedSize) __builtin_trap();
    }
    return 0;
}
