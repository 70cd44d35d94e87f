#include "deploy/pyquote.hpp"

#include <cstdint>
#include <cstdio>

namespace quovina::deploy {
namespace {

// Decodes one UTF-8 sequence at `s[i]`; returns its length, or 0 for an invalid byte (overlong
// forms, surrogates and values above U+10FFFF count as invalid).
size_t decodeUtf8(std::string_view s, size_t i, char32_t& out) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, value = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, value = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, value = b0 & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (i + length > s.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    out = value;
    return length;
}

// Characters shown as themselves. Escaping more than strictly needed is harmless (Python reads
// every escape back to the same character); what matters is that no character that a console,
// a log or Python's tokenizer would treat specially stays raw.
bool printable(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;                  // C0, DEL, C1
    if (c == 0xA0 || c == 0xAD || c == 0x1680 || c == 0x180E) return false;  // odd spaces, soft hyphen
    if (c >= 0x2000 && c <= 0x200F) return false;                            // spaces, zero-width, marks
    if (c >= 0x2028 && c <= 0x202F) return false;                            // line/paragraph separators
    if (c >= 0x205F && c <= 0x206F) return false;                            // math space, invisible ops
    if (c == 0x3000 || c == 0xFEFF) return false;                            // ideographic space, BOM
    if (c >= 0xE000 && c <= 0xF8FF) return false;                            // private use
    if (c >= 0xFFF0 && c <= 0xFFFF) return false;                            // specials, non-characters
    if (c >= 0xF0000) return false;                                          // supplementary private use
    return true;
}

void appendHex(std::string& out, const char* format, unsigned long value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, value);
    out += buffer;
}

}  // namespace

std::string pythonStringLiteral(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const size_t length = decodeUtf8(text, i, c);
        if (length == 0) {
            appendHex(out, "\\x%02x", static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\a':
                out += "\\a";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\v':
                out += "\\v";
                break;
            default:
                if (printable(c))
                    out.append(text.substr(i, length));
                else if (c < 0x80)
                    appendHex(out, "\\x%02x", static_cast<unsigned long>(c));
                else if (c < 0x10000)
                    appendHex(out, "\\u%04x", static_cast<unsigned long>(c));
                else
                    appendHex(out, "\\U%08x", static_cast<unsigned long>(c));
        }
        i += length;
    }
    out += '"';
    return out;
}

}  // namespace quovina::deploy
