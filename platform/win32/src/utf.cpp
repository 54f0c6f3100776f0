/*
 * Converts text between UTF-8 and UTF-16 one code point at a time, putting U+FFFD in place of what
 * cannot be decoded or encoded. nextUtf8 is the one UTF-8 decoder, used by toUtf16 and validUtf8.
 * In the other direction toUtf8 joins surrogate pairs itself and leaves lone ones to appendUtf8,
 * which replaces them.
 */
#include <vnwin32/utf.h>

namespace vnwin32 {

namespace {
bool isSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}
}  // namespace

void appendUtf8(std::string& out, char32_t c)
{
    if (isSurrogate(c) || c > 0x10FFFF)
        c = 0xFFFD;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// A unit below U+10000 is appended as it stands, a surrogate too: callers that hold separate
// units (script escapes) keep them exact.
void appendUtf16(std::u16string& out, char32_t c)
{
    if (c >= 0x10000 && c <= 0x10FFFF) {
        // U+1F600 leaves 0xF600 after the subtraction, which gives the units D83D and DE00.
        out += char16_t(0xD800 + ((c - 0x10000) >> 10));
        out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
        out += char16_t(c > 0x10FFFF ? 0xFFFD : c);
    }
}

// Needs i < text.size(). Returns the bytes used, at least 1, so a caller's loop moves on even over
// bad input.
size_t nextUtf8(std::string_view text, size_t i, char32_t& cp)
{
    const unsigned char b = static_cast<unsigned char>(text[i]);
    cp = 0xFFFD;
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    if ((b & 0xE0) != 0xC0 && (b & 0xF0) != 0xE0 && (b & 0xF8) != 0xF0)
        return 1;
    const size_t need = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
    char32_t v = b & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
    size_t k = 1;
    // Stops at the first byte that is no continuation: E2 82 41 uses 2 bytes, and 41 is decoded
    // next.
    for (; k < need && i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80; ++k)
        v = (v << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    static const char32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    // The minimum refuses overlong forms: C0 80 gives 0, below 0x80.
    if (k == need && v >= minimum[need] && v <= 0x10FFFF && !isSurrogate(v))
        cp = v;
    return k;
}

bool validUtf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const size_t n = nextUtf8(text, i, c);
        // U+FFFD may also be really present in the text, so its own three bytes are accepted.
        if (c == 0xFFFD && text.substr(i, n) != "\xEF\xBF\xBD")
            return false;
        i += n;
    }
    return true;
}

std::string toUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::u16string toUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t c = 0;
        i += nextUtf8(text, i, c);
        appendUtf16(out, c);
    }
    return out;
}

}  // namespace vnwin32
