/*
 * Holds the text handling under the script language: escapes, quoting, encodings, numbers and the
 * Args reader. Args walks one line with a single position, m_pos, which the reading methods move
 * forward. Quoted words and rest-of-line texts go through DecodeEscapes into pieces, which then
 * become UTF-16 text or the bytes of a file. Quote goes the other way and writes text that
 * DecodeEscapes can read back. Malformed input is reported by throwing ScriptError.
 */
#include "ScriptText.h"

#include <cctype>
#include <cstdio>

#include <vnwin32/utf.h>

namespace vnapp {

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

using vnwin32::appendUtf16;
using vnwin32::appendUtf8;
using vnwin32::nextUtf8;

}  // namespace

// Each piece is a code point, or a raw byte when written as \x. The distinction matters only to
// PiecesToBytes, which must not encode a raw byte.
std::vector<Piece> DecodeEscapes(const std::string& s)
{
    std::vector<Piece> out;
    for (size_t i = 0; i < s.size();) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char e = s[i + 1];
            switch (e) {
            case '\\':
                out.push_back({false, '\\'});
                i += 2;
                continue;
            case '"':
                out.push_back({false, '"'});
                i += 2;
                continue;
            case 'n':
                out.push_back({false, '\n'});
                i += 2;
                continue;
            case 'r':
                out.push_back({false, '\r'});
                i += 2;
                continue;
            case 't':
                out.push_back({false, '\t'});
                i += 2;
                continue;
            case '0':
                out.push_back({false, 0});
                i += 2;
                continue;
            case 'x':
                // Both digits must lie inside the string, hence the bound on i + 3 before they are
                // read. \x41 gives the raw value 0x41 and consumes four characters.
                if (i + 3 < s.size() + 0 && HexDigit(s[i + 2]) >= 0 && HexDigit(s[i + 3]) >= 0) {
                    out.push_back({true, static_cast<char32_t>(HexDigit(s[i + 2]) * 16 + HexDigit(s[i + 3]))});
                    i += 4;
                    continue;
                }
                throw ScriptError("\\x needs two hexadecimal digits");
            case 'u': {
                char32_t v = 0;
                bool ok = i + 5 < s.size() + 0;
                for (size_t k = 2; ok && k < 6; ++k) {
                    int d = HexDigit(s[i + k]);
                    if (d < 0)
                        ok = false;
                    v = v * 16 + static_cast<char32_t>(d < 0 ? 0 : d);
                }
                if (!ok)
                    throw ScriptError("\\u needs four hexadecimal digits");
                out.push_back({false, v});
                i += 6;
                continue;
            }
            // With an unknown escape the backslash is taken as an ordinary character and the next
            // one is read in the following round, so \q stays \q. A lone backslash at the end is
            // kept as well.
            default:
                break;
            }
        }
        char32_t cp = 0;
        i += nextUtf8(s, i, cp);
        out.push_back({false, cp});
    }
    return out;
}

// The raw mark is ignored here: \xE9 becomes the unit U+00E9.
std::u16string PiecesToU16(const std::vector<Piece>& pieces)
{
    std::u16string out;
    // \uD83D\uDE00 arrives as two units; pass units below 0x10000 through unchanged.
    for (const Piece& p : pieces)
        appendUtf16(out, p.value);
    return out;
}

std::string PiecesToBytes(const std::vector<Piece>& pieces, FileEncoding encoding)
{
    std::string out;
    for (const Piece& p : pieces) {
        if (p.raw) {
            out += static_cast<char>(p.value);
            continue;
        }
        if (encoding == FileEncoding::Utf8) {
            appendUtf8(out, p.value);
            continue;
        }
        std::u16string units;
        // A code point above U+FFFF gives two units here, and each is then written in the chosen
        // byte order.
        appendUtf16(units, p.value);
        for (char16_t u : units) {
            char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
            if (encoding == FileEncoding::Utf16Le) {
                out += lo;
                out += hi;
            } else {
                out += hi;
                out += lo;
            }
        }
    }
    return out;
}

// The stand-in's converter keeps a leading U+FEFF (it is text here, not a byte-order mark).
std::u16string U16(const std::string& utf8)
{
    return vnwin32::toUtf16(utf8);
}

std::string U8(const std::u16string& utf16)
{
    return vnwin32::toUtf8(utf16);
}

std::string Quote(const std::u16string& text)
{
    std::string out = "\"";
    for (char16_t c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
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
        case 0:
            out += "\\0";
            break;
        default:
            if (c < 0x20 || (c >= 0xD800 && c < 0xE000) || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(c));
                out += buf;
            } else {
                appendUtf8(out, c);
            }
        }
    }
    return out + "\"";
}

std::string JsonString(const std::u16string& text)
{
    std::string out = "\"";
    for (char16_t c : text) {
        if (c == '"')
            out += "\\\"";
        else if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || (c >= 0xD800 && c < 0xE000)) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
            out += buf;
        } else {
            appendUtf8(out, c);
        }
    }
    return out + "\"";
}

bool EqualsNoCase(const std::string& a, const std::string& b)
{
    return Lower(a) == Lower(b);
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string Hex(unsigned long long v, int digits)
{
    char buf[24];
    // digits is the minimum width, filled with zeros: Hex(26, 4) gives 0x001A.
    std::snprintf(buf, sizeof buf, "0x%0*llX", digits, v);
    return buf;
}

std::optional<long long> ParseInteger(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    size_t i = 0;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        i = 1;
    }
    int base = 10;
    // The prefix counts only when something follows it. A bare "0x" is read as decimal and fails
    // at the x, and "-0x10" gives -16.
    if (text.size() > i + 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= text.size())
        return std::nullopt;
    unsigned long long v = 0;
    for (; i < text.size(); ++i) {
        int d = HexDigit(text[i]);
        if (d < 0 || d >= base)
            return std::nullopt;
        v = v * static_cast<unsigned long long>(base) + static_cast<unsigned long long>(d);
        // Tested after each digit, so the multiplication above starts from at most 48 bits and
        // cannot overflow. Larger numbers are refused, which also limits what /d can write to a
        // REG_QWORD; /x has no such limit.
        if (v > 0xFFFFFFFFFFFFull)
            return std::nullopt;
    }
    long long r = static_cast<long long>(v);
    return negative ? -r : r;
}

void Args::SkipBlanks()
{
    while (m_pos < m_line.size() && (m_line[m_pos] == ' ' || m_line[m_pos] == '\t'))
        ++m_pos;
}

bool Args::AtEnd()
{
    SkipBlanks();
    return m_pos >= m_line.size();
}

// nullopt means the end of the line, while "" is a real, empty word.
std::optional<std::string> Args::TryWord()
{
    SkipBlanks();
    if (m_pos >= m_line.size())
        return std::nullopt;
    if (m_line[m_pos] == '"') {
        size_t i = m_pos + 1;
        std::string inner;
        while (i < m_line.size() && m_line[i] != '"') {
            // An escape is copied as a pair so that \" does not end the word; decoding follows
            // once the closing quote is found. "a\"b" gives a"b.
            if (m_line[i] == '\\' && i + 1 < m_line.size()) {
                inner += m_line[i];
                ++i;
            }
            inner += m_line[i];
            ++i;
        }
        if (i >= m_line.size())
            throw ScriptError("missing closing quote");
        m_pos = i + 1;
        return U8(PiecesToU16(DecodeEscapes(inner)));
    }
    size_t b = m_pos;
    while (m_pos < m_line.size() && m_line[m_pos] != ' ' && m_line[m_pos] != '\t')
        ++m_pos;
    // Unquoted words are taken literally, so the backslashes of a path or registry key need no
    // doubling.
    return m_line.substr(b, m_pos - b);
}

std::string Args::Word(const char* what)
{
    auto w = TryWord();
    if (!w)
        throw ScriptError(std::string("missing ") + what);
    return *w;
}

// The position is put back afterwards. The end of the line and an empty quoted word both give an
// empty string.
std::string Args::PeekWord()
{
    size_t saved = m_pos;
    auto w = TryWord();
    m_pos = saved;
    return w ? *w : std::string();
}

long long Args::Integer(const char* what)
{
    std::string w = Word(what);
    auto v = ParseInteger(w);
    if (!v)
        throw ScriptError(std::string(what) + " must be a number, not \"" + w + "\"");
    return *v;
}

std::string Args::Raw()
{
    SkipBlanks();
    std::string r = Trim(m_line.substr(m_pos));
    // Moving to the end marks the line as used up, so a later End passes.
    m_pos = m_line.size();
    return r;
}

std::vector<Piece> Args::RestPieces(const char* what, bool allowEmpty)
{
    SkipBlanks();
    if (m_pos >= m_line.size() && !allowEmpty)
        throw ScriptError(std::string("missing ") + what);
    std::string r = Raw();
    // The outer quotes are removed only if the last one is not escaped: "a\" keeps both quotes,
    // while in "a\\" the backslash is the escaped character and the quotes go.
    if (r.size() >= 2 && r.front() == '"' && r.back() == '"' &&
        !(r.size() >= 3 && r[r.size() - 2] == '\\' && (r.size() < 4 || r[r.size() - 3] != '\\')))
        r = r.substr(1, r.size() - 2);
    return DecodeEscapes(r);
}

std::u16string Args::Text(const char* what, bool allowEmpty)
{
    return PiecesToU16(RestPieces(what, allowEmpty));
}

std::optional<std::u16string> Args::TextOrNull(const char* what)
{
    SkipBlanks();
    // The rest of the line must be exactly null. In quotes, "null" is ordinary text, so scripts
    // can express both.
    if (m_line.compare(m_pos, std::string::npos, "null") == 0) {
        m_pos = m_line.size();
        return std::nullopt;
    }
    return Text(what, true);
}

void Args::End()
{
    auto w = TryWord();
    if (w)
        throw ScriptError("unexpected \"" + *w + "\" at the end of the line");
}

}  // namespace vnapp
