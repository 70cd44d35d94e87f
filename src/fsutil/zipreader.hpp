#pragma once
// A ZIP container reader on zlib's raw inflate: the central directory (with ZIP64 where the sizes
// need it), the local headers, stored and deflated entries, and the size and CRC-32 of every entry
// checked when its data ends. Archives come from the network: every offset and size is checked
// against the archive before it is used, and nothing is allocated from a size the archive claims.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace quovina::fsutil::zip {

// Random access to the archive's bytes.
class Source {
public:
    virtual ~Source() = default;
    virtual uint64_t size() const = 0;
    // Exactly buffer.size() bytes at `offset`, or an error.
    virtual Result<void> readAt(uint64_t offset, std::span<char> buffer) = 0;
};

Result<std::unique_ptr<Source>> openFileSource(const std::string& path);
// The bytes must outlive the source (fuzzing and tests).
std::unique_ptr<Source> memorySource(std::string_view bytes);

struct Entry {
    std::string name;  // as stored: forward slashes, bytes unchanged
    uint16_t creatorVersion = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc32 = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint64_t localHeaderOffset = 0;
    uint32_t externalAttributes = 0;

    // The permission bits (0777) the archiving system recorded, as Unix or as MS-DOS attributes;
    // 0 when the system is neither.
    unsigned permissions() const;
    // The name ends with "/" or the recorded attributes say folder.
    bool isDirectory() const;
};

class Archive {
public:
    // Reads the end record and the whole central directory.
    static Result<Archive> open(std::unique_ptr<Source> source);

    Archive(Archive&&) noexcept;
    Archive& operator=(Archive&&) noexcept;
    ~Archive();

    const std::vector<Entry>& entries() const { return entries_; }

    // Streams the entry's content to `sink` in chunks. Fails on a damaged entry: unknown method,
    // encryption, data outside the archive, a CRC-32 or size that differs from the directory's.
    // The sink has then already received the bytes before the damage was seen.
    Result<void> read(const Entry& entry, const std::function<Result<void>(std::string_view)>& sink);
    // The checks that read() makes before the first byte (method, encryption, local header, data
    // inside the archive), so that a caller creates nothing for an entry that cannot be read.
    Result<void> check(const Entry& entry);

private:
    Archive();
    struct Buffers;
    std::unique_ptr<Source> source_;
    std::vector<Entry> entries_;
    std::unique_ptr<Buffers> buffers_;
    Result<uint64_t> locateData(const Entry& entry);
};

}  // namespace quovina::fsutil::zip
