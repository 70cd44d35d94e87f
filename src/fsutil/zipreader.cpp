#include "fsutil/zipreader.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "platform/fs.hpp"

namespace quovina::fsutil::zip {
namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndLength = 22;
constexpr size_t kZip64LocatorLength = 20;
constexpr size_t kZip64EndLength = 56;
constexpr size_t kCentralLength = 46;
constexpr size_t kLocalLength = 30;
constexpr size_t kChunk = 256 * 1024;

// Little-endian fields of a record held in memory; the caller has checked the record's length.
uint16_t u16(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
uint32_t u32(const char* p) { return u16(p) | (static_cast<uint32_t>(u16(p + 2)) << 16); }
uint64_t u64(const char* p) { return u32(p) | (static_cast<uint64_t>(u32(p + 4)) << 32); }

std::unexpected<Error> invalid(std::string_view detail) {
    return fail("archive ZIP invalide : " + std::string(detail));
}
std::unexpected<Error> damaged(const Entry& entry, std::string_view detail) {
    return fail("archive ZIP endommagée : " + entry.name + " : " + std::string(detail));
}

// Offsets and lengths from the archive are added in 64 bits; this tells whether a range fits.
bool fits(uint64_t offset, uint64_t length, uint64_t limit) { return offset <= limit && length <= limit - offset; }

class FileSource final : public Source {
public:
    FileSource(platform::File file, uint64_t size) : file_(std::move(file)), size_(size) {}
    uint64_t size() const override { return size_; }
    Result<void> readAt(uint64_t offset, std::span<char> buffer) override {
        size_t got = 0;
        while (got < buffer.size()) {
            auto n = file_.readAt(offset + got, buffer.subspan(got));
            if (!n) return std::unexpected(n.error());
            if (*n == 0) return invalid("fin de fichier inattendue");
            got += *n;
        }
        return {};
    }

private:
    platform::File file_;
    uint64_t size_;
};

class MemorySource final : public Source {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    Result<void> readAt(uint64_t offset, std::span<char> buffer) override {
        if (!fits(offset, buffer.size(), bytes_.size())) return invalid("fin de fichier inattendue");
        std::memcpy(buffer.data(), bytes_.data() + offset, buffer.size());
        return {};
    }

private:
    std::string_view bytes_;
};

// The 64-bit values of the ZIP64 extra field replace the 32-bit fields that hold 0xFFFFFFFF, in
// the order uncompressed size, compressed size, local header offset.
Result<void> applyZip64Extra(Entry& entry, std::string_view extra, bool needUncompressed, bool needCompressed,
                             bool needOffset) {
    while (extra.size() >= 4) {
        const uint16_t id = u16(extra.data());
        const uint16_t length = u16(extra.data() + 2);
        extra.remove_prefix(4);
        if (length > extra.size()) break;
        std::string_view field = extra.substr(0, length);
        extra.remove_prefix(length);
        if (id != 0x0001) continue;
        const auto take = [&](uint64_t& value) {
            if (field.size() < 8) return false;
            value = u64(field.data());
            field.remove_prefix(8);
            return true;
        };
        if (needUncompressed && !take(entry.uncompressedSize)) return invalid("champ ZIP64 incomplet");
        if (needCompressed && !take(entry.compressedSize)) return invalid("champ ZIP64 incomplet");
        if (needOffset && !take(entry.localHeaderOffset)) return invalid("champ ZIP64 incomplet");
        return {};
    }
    if (needUncompressed || needCompressed || needOffset) return invalid("champ ZIP64 absent");
    return {};
}

}  // namespace

Result<std::unique_ptr<Source>> openFileSource(const std::string& path) {
    auto file = platform::openFile(path, platform::OpenMode::Read);
    if (!file) return std::unexpected(file.error());
    auto size = file->size();
    if (!size) return std::unexpected(size.error());
    return std::make_unique<FileSource>(std::move(*file), *size);
}

std::unique_ptr<Source> memorySource(std::string_view bytes) { return std::make_unique<MemorySource>(bytes); }

unsigned Entry::permissions() const {
    switch (creatorVersion >> 8) {
        case 3:   // Unix
        case 19:  // OS X
            return (externalAttributes >> 16) & 0777;
        case 0:   // MS-DOS FAT
        case 11:  // NTFS
        case 14:  // VFAT
            return ((externalAttributes & 0x10) ? 0777u : 0666u) & ((externalAttributes & 0x01) ? ~0222u : ~0u);
        default:
            return 0;
    }
}

bool Entry::isDirectory() const {
    if (!name.empty() && name.back() == '/') return true;
    switch (creatorVersion >> 8) {
        case 3:
        case 19:
            return ((externalAttributes >> 16) & 0170000) == 0040000;
        case 0:
        case 11:
        case 14:
            return (externalAttributes & 0x10) != 0;
        default:
            return false;
    }
}

// Allocated once per archive, at its first read, and reused for every entry; never cleared, since
// every byte handed on was written by the read or by inflate first.
struct Archive::Buffers {
    std::unique_ptr<char[]> inputStore{new char[kChunk]};
    std::unique_ptr<char[]> outputStore{new char[kChunk]};
    std::span<char> input{inputStore.get(), kChunk};
    std::span<char> output{outputStore.get(), kChunk};
    z_stream inflater{};
    bool inflaterReady = false;
    ~Buffers() {
        if (inflaterReady) inflateEnd(&inflater);
    }
};

Archive::Archive() = default;
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

Result<Archive> Archive::open(std::unique_ptr<Source> source) {
    const uint64_t size = source->size();
    if (size < kEndLength) return invalid("fichier trop court pour une archive ZIP");

    // The end record sits in the last 22 bytes plus at most a 65,535-byte comment.
    const uint64_t tailLength = std::min<uint64_t>(size, kEndLength + 65535);
    const uint64_t tailStart = size - tailLength;
    std::string tail(tailLength, '\0');
    if (auto read = source->readAt(tailStart, tail); !read) return std::unexpected(read.error());
    size_t end = std::string::npos;
    for (size_t i = tail.size() - kEndLength + 1; i-- > 0;) {
        if (u32(&tail[i]) == kEndSignature && i + kEndLength + u16(&tail[i + 20]) <= tail.size()) {
            end = i;
            break;
        }
    }
    if (end == std::string::npos) return invalid("fin du répertoire central introuvable");
    const char* record = &tail[end];
    uint64_t count = u16(record + 10);
    uint64_t directorySize = u32(record + 12);
    uint64_t directoryOffset = u32(record + 16);
    uint64_t directoryLimit = tailStart + end;  // the directory ends before its end record

    if (tailStart + end >= kZip64LocatorLength) {
        char locator[kZip64LocatorLength];
        const uint64_t locatorOffset = tailStart + end - kZip64LocatorLength;
        if (auto read = source->readAt(locatorOffset, locator); !read) return std::unexpected(read.error());
        if (u32(locator) == kZip64LocatorSignature) {
            const uint64_t zip64Offset = u64(locator + 8);
            if (!fits(zip64Offset, kZip64EndLength, locatorOffset))
                return invalid("enregistrement ZIP64 hors de l'archive");
            char zip64[kZip64EndLength];
            if (auto read = source->readAt(zip64Offset, zip64); !read) return std::unexpected(read.error());
            if (u32(zip64) != kZip64EndSignature) return invalid("enregistrement ZIP64 introuvable");
            count = u64(zip64 + 32);
            directorySize = u64(zip64 + 40);
            directoryOffset = u64(zip64 + 48);
            directoryLimit = zip64Offset;
        }
    }
    if (!fits(directoryOffset, directorySize, directoryLimit)) return invalid("répertoire central hors de l'archive");
    if (count > directorySize / kCentralLength) return invalid("nombre d'entrées incohérent");

    Archive archive;
    std::string directory(directorySize, '\0');
    if (auto read = source->readAt(directoryOffset, directory); !read) return std::unexpected(read.error());
    size_t at = 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (directory.size() - at < kCentralLength || u32(&directory[at]) != kCentralSignature)
            return invalid("répertoire central illisible");
        const char* h = &directory[at];
        Entry entry;
        entry.creatorVersion = u16(h + 4);
        entry.flags = u16(h + 8);
        entry.method = u16(h + 10);
        entry.crc32 = u32(h + 16);
        entry.compressedSize = u32(h + 20);
        entry.uncompressedSize = u32(h + 24);
        const size_t nameLength = u16(h + 28), extraLength = u16(h + 30), commentLength = u16(h + 32);
        entry.externalAttributes = u32(h + 38);
        entry.localHeaderOffset = u32(h + 42);
        const size_t variable = nameLength + extraLength + commentLength;
        if (directory.size() - at - kCentralLength < variable) return invalid("répertoire central illisible");
        entry.name.assign(h + kCentralLength, nameLength);
        const std::string_view extra(h + kCentralLength + nameLength, extraLength);
        if (auto zip64 = applyZip64Extra(entry, extra, entry.uncompressedSize == 0xFFFFFFFF,
                                         entry.compressedSize == 0xFFFFFFFF, entry.localHeaderOffset == 0xFFFFFFFF);
            !zip64)
            return std::unexpected(zip64.error());
        at += kCentralLength + variable;
        archive.entries_.push_back(std::move(entry));
    }

    // Every entry's header and data must lie before the directory and apart from the others.
    // Entries that share their data are the construction of the "overlapping" ZIP bombs, which
    // multiply a small archive into terabytes; no archiving program produces them.
    std::vector<const Entry*> byOffset;
    byOffset.reserve(archive.entries_.size());
    for (const auto& entry : archive.entries_) byOffset.push_back(&entry);
    std::sort(byOffset.begin(), byOffset.end(),
              [](const Entry* a, const Entry* b) { return a->localHeaderOffset < b->localHeaderOffset; });
    uint64_t previousEnd = 0;
    for (const Entry* entry : byOffset) {
        if (entry->localHeaderOffset < previousEnd) return invalid("entrées qui se chevauchent");
        const uint64_t minimum = kLocalLength + entry->name.size();
        if (!fits(entry->localHeaderOffset, minimum, directoryOffset) ||
            !fits(entry->localHeaderOffset + minimum, entry->compressedSize, directoryOffset))
            return invalid("entrée hors de l'archive : " + entry->name);
        previousEnd = entry->localHeaderOffset + minimum + entry->compressedSize;
    }
    archive.source_ = std::move(source);
    return archive;
}

Result<uint64_t> Archive::locateData(const Entry& entry) {
    if (entry.flags & 0x0001) return damaged(entry, "entrée chiffrée non prise en charge");
    if (entry.method != 0 && entry.method != 8)
        return damaged(entry, "méthode de compression " + std::to_string(entry.method) + " non prise en charge");
    char local[kLocalLength];
    if (auto read = source_->readAt(entry.localHeaderOffset, local); !read) return std::unexpected(read.error());
    if (u32(local) != kLocalSignature) return damaged(entry, "en-tête local introuvable");
    const uint64_t offset = entry.localHeaderOffset + kLocalLength + u16(local + 26) + u16(local + 28);
    if (!fits(offset, entry.compressedSize, source_->size())) return damaged(entry, "données hors de l'archive");
    return offset;
}

Result<void> Archive::check(const Entry& entry) {
    auto offset = locateData(entry);
    if (!offset) return std::unexpected(offset.error());
    return {};
}

Result<void> Archive::read(const Entry& entry, const std::function<Result<void>(std::string_view)>& sink) {
    auto located = locateData(entry);
    if (!located) return std::unexpected(located.error());
    const uint64_t dataOffset = *located;

    if (!buffers_) buffers_ = std::make_unique<Buffers>();
    Buffers& b = *buffers_;
    uint32_t crc = static_cast<uint32_t>(::crc32(0, nullptr, 0));
    uint64_t produced = 0;
    uint64_t consumed = 0;
    // Checked as the bytes come, not only at the end: a stream that inflates beyond its announced
    // size is stopped at once instead of filling the disk.
    const auto emit = [&](const char* data, size_t length) -> Result<void> {
        if (length > entry.uncompressedSize - produced) return damaged(entry, "taille supérieure à la taille annoncée");
        produced += length;
        crc = static_cast<uint32_t>(::crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(length)));
        return sink(std::string_view(data, length));
    };

    if (entry.method == 0) {
        while (consumed < entry.compressedSize) {
            const size_t length = static_cast<size_t>(std::min<uint64_t>(kChunk, entry.compressedSize - consumed));
            if (auto read = source_->readAt(dataOffset + consumed, std::span(b.output.data(), length)); !read)
                return std::unexpected(read.error());
            consumed += length;
            if (auto sent = emit(b.output.data(), length); !sent) return sent;
        }
    } else {
        if (!b.inflaterReady) {
            if (inflateInit2(&b.inflater, -MAX_WBITS) != Z_OK) return damaged(entry, "décompression impossible");
            b.inflaterReady = true;
        } else {
            inflateReset(&b.inflater);
        }
        z_stream& z = b.inflater;
        z.avail_in = 0;
        bool ended = false;
        while (!ended) {
            if (z.avail_in == 0) {
                if (consumed == entry.compressedSize) return damaged(entry, "données compressées tronquées");
                const size_t length = static_cast<size_t>(std::min<uint64_t>(kChunk, entry.compressedSize - consumed));
                if (auto read = source_->readAt(dataOffset + consumed, std::span(b.input.data(), length)); !read)
                    return std::unexpected(read.error());
                consumed += length;
                z.next_in = reinterpret_cast<Bytef*>(b.input.data());
                z.avail_in = static_cast<uInt>(length);
            }
            z.next_out = reinterpret_cast<Bytef*>(b.output.data());
            z.avail_out = static_cast<uInt>(b.output.size());
            const int status = inflate(&z, Z_NO_FLUSH);
            if (status == Z_STREAM_END)
                ended = true;
            else if (status != Z_OK && status != Z_BUF_ERROR)
                return damaged(entry, "données compressées invalides");
            const size_t length = b.output.size() - z.avail_out;
            if (length > 0) {
                if (auto sent = emit(b.output.data(), length); !sent) return sent;
            } else if (status == Z_BUF_ERROR && z.avail_in != 0) {
                return damaged(entry, "données compressées invalides");
            }
        }
    }
    if (produced != entry.uncompressedSize) return damaged(entry, "taille différente de la taille annoncée");
    if (crc != entry.crc32) return damaged(entry, "somme de contrôle CRC-32 incorrecte");
    return {};
}

}  // namespace quovina::fsutil::zip
