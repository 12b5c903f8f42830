/*
 * escaped walks the text byte by byte: printable ASCII passes, while C0 controls, DEL and the
 * backslash become C escapes or three-digit octal. A well-formed UTF-8 sequence passes whole
 * unless it is a C1 control, and any other byte is written in octal on its own.
 */
#include "escape.h"

#include <cstdint>
#include <cstdio>

namespace vekpack {

namespace {

void octal(std::string &out, uint8_t byte)
{
    char buf[8];
    // Always three octal digits, so 0x1B becomes \033 and a digit that follows cannot join the
    // escape.
    std::snprintf(buf, sizeof buf, "\\%03o", byte);
    out += buf;
}

bool c_escape(std::string &out, uint8_t c)
{
    static const char from[] = "\a\b\t\n\v\f\r\\";
    static const char to[] = "abtnvfr\\";
    for (size_t i = 0; i < sizeof from - 1; i++) {
        if (static_cast<uint8_t>(from[i]) == c) {
            out += '\\';
            out += to[i];
            return true;
        }
    }
    return false;
}

// Length of the well-formed UTF-8 sequence at s (shortest form, no
// surrogates), 0 when it is not one.
size_t utf8_length(std::string_view s)
{
    uint8_t c = static_cast<uint8_t>(s[0]);
    // Lead bytes 0xC2 to 0xDF start two-byte sequences; 0xC0 and 0xC1 could only start overlong
    // ones and give 0 here.
    size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (len == 0 || s.size() < len)
        return 0;
    // 0x7F >> len keeps the lead byte's payload bits: 5 for two bytes, 4 for three, 3 for four.
    uint32_t cp = c & (0x7F >> len);
    for (size_t i = 1; i < len; i++) {
        uint8_t t = static_cast<uint8_t>(s[i]);
        if ((t & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (t & 0x3F);
    }
    // Rejects overlong forms: E0 80 80 decodes to 0, below the 0x800 that a three-byte sequence
    // needs.
    static const uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < lowest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// The C1 controls (U+0080 to U+009F) act like escapes on many terminals.
bool is_c1(std::string_view seq)
{
    return seq.size() == 2 && static_cast<uint8_t>(seq[0]) == 0xC2 && static_cast<uint8_t>(seq[1]) < 0xA0;
}

}  // namespace

std::string escaped(std::string_view text, bool keep_newlines)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
            i++;
        } else if (c == '\n' && keep_newlines) {
            out += '\n';
            i++;
        } else if (c < 0x80) {
            if (!c_escape(out, c))
                octal(out, c);
            i++;
        } else if (size_t len = utf8_length(text.substr(i)); len > 0 && !is_c1(text.substr(i, len))) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            octal(out, c);
            i++;
        }
    }
    return out;
}

}  // namespace vekpack
