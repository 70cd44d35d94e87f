#pragma once
// Writes small ZIP archives for the tests, with every field that a damaged or hostile archive
// may get wrong under the test's control.

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quovina::testutil {

struct ZipItem {
    std::string name;
    std::string content;
    bool deflate = true;
    uint16_t creator = 3 << 8;             // Unix
    uint32_t external = 0100644u << 16;    // regular file, rw-r--r--
    std::optional<uint32_t> crc;           // a wrong CRC-32 when set
    std::optional<uint64_t> declaredSize;  // a wrong uncompressed size when set
    bool zip64 = false;                    // sizes and offset through the ZIP64 extra field
};

inline void put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}
inline void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}
inline void put64(std::string& out, uint64_t v) {
    put32(out, static_cast<uint32_t>(v));
    put32(out, static_cast<uint32_t>(v >> 32));
}

inline std::string rawDeflate(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The whole archive; `zip64End` adds the ZIP64 end records as large archives have them.
inline std::string buildZip(const std::vector<ZipItem>& items, bool zip64End = false) {
    std::string out, directory;
    for (const auto& item : items) {
        const uint64_t offset = out.size();
        const std::string data = item.deflate ? rawDeflate(item.content) : item.content;
        const uint32_t crc = item.crc.value_or(
            static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(item.content.data()), item.content.size())));
        const uint64_t size = item.declaredSize.value_or(item.content.size());
        std::string extra;
        if (item.zip64) {
            put16(extra, 1);
            put16(extra, 24);
            put64(extra, size);
            put64(extra, data.size());
            put64(extra, offset);
        }
        const auto header = [&](std::string& to, bool central) {
            put32(to, central ? 0x02014b50 : 0x04034b50);
            if (central) put16(to, item.creator | 45);
            put16(to, item.zip64 ? 45 : 20);
            put16(to, 0);
            put16(to, item.deflate ? 8 : 0);
            put32(to, 0);  // time and date
            put32(to, crc);
            put32(to, item.zip64 ? 0xffffffff : static_cast<uint32_t>(data.size()));
            put32(to, item.zip64 ? 0xffffffff : static_cast<uint32_t>(size));
            put16(to, static_cast<uint32_t>(item.name.size()));
            put16(to, static_cast<uint32_t>(extra.size()));
            if (central) {
                put16(to, 0);  // comment
                put16(to, 0);  // disk
                put16(to, 0);  // internal attributes
                put32(to, item.external);
                put32(to, item.zip64 ? 0xffffffff : static_cast<uint32_t>(offset));
            }
            to += item.name;
            to += extra;
        };
        header(out, false);
        out += data;
        header(directory, true);
    }
    const uint64_t directoryOffset = out.size();
    out += directory;
    if (zip64End) {
        const uint64_t recordOffset = out.size();
        put32(out, 0x06064b50);
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, items.size());
        put64(out, items.size());
        put64(out, directory.size());
        put64(out, directoryOffset);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, recordOffset);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put32(out, 0);
    put16(out, zip64End ? 0xffff : static_cast<uint32_t>(items.size()));
    put16(out, zip64End ? 0xffff : static_cast<uint32_t>(items.size()));
    put32(out, zip64End ? 0xffffffff : static_cast<uint32_t>(directory.size()));
    put32(out, zip64End ? 0xffffffff : static_cast<uint32_t>(directoryOffset));
    put16(out, 0);
    return out;
}

}  // namespace quovina::testutil
