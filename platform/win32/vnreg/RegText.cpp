// The .reg text format: reading (both encodings, the whole file checked before anything is
// applied) and writing (UTF-16LE, byte-exact round trip).
#include "RegText.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vnregtext {

// Reads .reg text into a list of sections, and writes keys and values back as such text. On
// reading, ParseRegText has DecodeLines settle the encoding and split the lines; RegFileParser
// then opens a section at each key line and adds the value lines below to it. On writing, the
// caller joins RegTextHeader, KeyLine and ExportLine and hands the result to EncodeRegText.
// Nothing here touches the registry. Errors leave through Fail as exceptions, so a faulty file
// yields no sections at all.
const char kHeader[] = "Windows Registry Editor Version 5.00";

// Leaves by throwing, so code after a failed check never runs and may rely on what was checked.
void Fail(const std::string& message)
{
    throw Failure{message};
}

// Folds ASCII letters only, which is enough for the root names it is used to compare.
char16_t Upper(char16_t c)
{
    return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
}

bool SameNoCase(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i]))
            return false;
    return true;
}

void TrimInPlace(std::u16string& s)
{
    size_t end = s.size();
    while (end > 0 && (s[end - 1] == u' ' || s[end - 1] == u'\t' || s[end - 1] == u'\r'))
        --end;
    s.resize(end);
    size_t begin = 0;
    while (begin < s.size() && (s[begin] == u' ' || s[begin] == u'\t'))
        ++begin;
    if (begin > 0)
        s.erase(0, begin);
}

std::u16string Trim(const std::u16string& s)
{
    std::u16string trimmed = s;
    TrimInPlace(trimmed);
    return trimmed;
}

// Text of REG_SZ-like data up to its first terminator.
std::u16string DataText(const Bytes& data)
{
    std::u16string text;
    // Stepping by whole pairs ignores an odd last byte: five bytes are read as two characters.
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        const char16_t c = char16_t(data[i] | (data[i + 1] << 8));
        if (c == 0)
            break;
        text.push_back(c);
    }
    return text;
}

// The reverse of DataText, low byte first and with a terminator added: "A" becomes 41 00 00 00,
// and empty text becomes 00 00.
Bytes TextData(const std::u16string& text)
{
    Bytes data;
    for (char16_t c : text) {
        data.push_back(BYTE(c & 0xFF));
        data.push_back(BYTE(c >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    return data;
}

std::optional<KeyPath> ParseKey(std::u16string text, bool classesRoot, std::string* why)
{
    const auto bad = [&](const char* reason) -> std::optional<KeyPath> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    while (!text.empty() && text.back() == u'\\')
        text.pop_back();
    const size_t slash = text.find(u'\\');
    const std::u16string root = text.substr(0, slash);
    KeyPath key;
    if (classesRoot && (SameNoCase(root, u"HKCR") || SameNoCase(root, u"HKEY_CLASSES_ROOT"))) {
        key.root = HKEY_CLASSES_ROOT;
        key.rootName = u"HKEY_CLASSES_ROOT";
    } else if (SameNoCase(root, u"HKLM") || SameNoCase(root, u"HKEY_LOCAL_MACHINE")) {
        key.root = HKEY_LOCAL_MACHINE;
        key.rootName = u"HKEY_LOCAL_MACHINE";
    } else if (SameNoCase(root, u"HKCU") || SameNoCase(root, u"HKEY_CURRENT_USER")) {
        key.root = HKEY_CURRENT_USER;
        key.rootName = u"HKEY_CURRENT_USER";
    } else {
        return bad("it must start with HKLM, HKCU, HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER");
    }
    if (slash == std::u16string::npos)
        return key;
    key.sub = text.substr(slash + 1);
    size_t start = 0;
    size_t depth = 0;
    while (start <= key.sub.size()) {
        size_t end = key.sub.find(u'\\', start);
        if (end == std::u16string::npos)
            end = key.sub.size();
        if (end == start)
            return bad("a part of it is empty");
        if (end - start > kMaxKeyNameChars)
            return bad("a key name is at most 255 characters");
        if (++depth > kMaxKeyDepth)
            return bad("a key is at most 512 levels deep");
        start = end + 1;
    }
    return key;
}

std::string Shortened(const std::u16string& text)
{
    constexpr size_t kShown = 80;
    return text.size() <= kShown ? toUtf8(text) : toUtf8(text.substr(0, kShown)) + "...";
}

// Backslashes and quotes gain a backslash, which QuotedText removes again: C:\a is written
// "C:\\a".
std::u16string Quoted(const std::u16string& text)
{
    std::u16string out = u"\"";
    for (char16_t c : text) {
        if (c == u'\\' || c == u'"')
            out.push_back(u'\\');
        out.push_back(c);
    }
    return out + u"\"";
}

std::u16string HexList(const Bytes& data)
{
    static const char16_t digits[] = u"0123456789abcdef";
    std::u16string out;
    for (size_t i = 0; i < data.size(); ++i) {
        if (i)
            out.push_back(u',');
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

// A text value is written as "text" only when that reads back byte-exact.
bool IsPlainText(const Bytes& data)
{
    // Without a final two-byte terminator, or with an odd size, the quoted form would read back as
    // different bytes, since TextData adds a terminator.
    if (data.size() < 2 || data.size() % 2 != 0 || data[data.size() - 1] != 0 || data[data.size() - 2] != 0)
        return false;
    const std::u16string text = DataText(data);
    // A line break would end the quoted text in the .reg file; such text goes out as hex(1).
    if (text.find_first_of(u"\r\n") != std::u16string::npos)
        return false;
    // DataText stops at the first terminator, so this detects text after it: 41 00 00 00 42 00 00
    // 00 gives one character, and 1 * 2 + 2 is 4, not 8.
    return text.size() * 2 + 2 == data.size();
}

std::u16string ExportLine(const Value& v)
{
    std::u16string line = v.name.empty() ? u"@" : Quoted(v.name);
    line += u"=";
    if (v.type == REG_SZ && IsPlainText(v.data)) {
        line += Quoted(DataText(v.data));
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        DWORD d = 0;
        std::memcpy(&d, v.data.data(), 4);
        char buffer[16];
        // Padded to eight digits, so 10 is written dword:0000000a.
        std::snprintf(buffer, sizeof buffer, "dword:%08x", d);
        line += toUtf16(buffer);
    } else if (v.type == REG_BINARY) {
        line += u"hex:" + HexList(v.data);
    } else {
        // The general form carries the type number in hexadecimal and the raw bytes. It also takes
        // REG_SZ data that is not plain text and REG_DWORD data that is not four bytes long, such
        // as hex(4):01,02, so neither is altered.
        char buffer[24];
        std::snprintf(buffer, sizeof buffer, "hex(%x):", v.type);
        line += toUtf16(buffer) + HexList(v.data);
    }
    return line;
}

namespace {

class RegFileParser {
public:
    RegFileParser(std::string file, std::vector<std::u16string> lines)
        : m_file(std::move(file)), m_lines(std::move(lines))
    {
    }

    std::vector<Section> Parse()
    {
        if (m_lines.empty() || Trim(m_lines[0]) != toUtf16(kHeader))
            Error(1, std::string("the first line must be \"") + kHeader + "\"");
        for (size_t index = 1; index < m_lines.size(); ++index) {
            const size_t number = index + 1;
            std::u16string& line = m_lines[index];
            TrimInPlace(line);
            if (line.empty() || line[0] == u';')
                continue;
            if (line[0] == u'[') {
                if (line.back() != u']')
                    Error(number, "a key line must end with ']'");
                Section section;
                std::u16string name = line.substr(1, line.size() - 2);
                if (!name.empty() && name[0] == u'-') {
                    section.remove = true;
                    name.erase(0, 1);
                }
                std::string why;
                std::optional<KeyPath> key = ParseKey(name, false, &why);
                if (!key)
                    Error(number, "bad key name " + Shortened(name) + " (" + why + ")");
                if (section.remove && key->sub.empty())
                    Error(number, "a root key cannot be deleted");
                section.key = *key;
                m_sections.push_back(std::move(section));
                continue;
            }
            if (m_sections.empty() || m_sections.back().remove)
                Error(number, "a value line must follow a [KEY] line");
            m_sections.back().values.push_back(ParseValue(line, index));
        }
        return std::move(m_sections);
    }

private:
    // Being noreturn lets QuotedText end in an error without a return value, and lets callers go
    // on without an else.
    [[noreturn]] void Error(size_t line, const std::string& what) const
    {
        Fail("Line " + std::to_string(line) + " of " + m_file + ": " + what + ".");
    }

    // A quoted text starting at pos (the opening quote); pos ends after the closing quote.
    std::u16string QuotedText(const std::u16string& line, size_t& pos, size_t number) const
    {
        std::u16string text;
        // Usually no escape: the text up to the closing quote as it stands.
        if (const size_t end = line.find_first_of(u"\"\\", pos + 1); end != std::u16string::npos && line[end] == u'"') {
            text.assign(line, pos + 1, end - pos - 1);
            pos = end + 1;
            return text;
        }
        for (++pos; pos < line.size(); ++pos) {
            const char16_t c = line[pos];
            if (c == u'"') {
                ++pos;
                return text;
            }
            if (c == u'\\') {
                if (pos + 1 >= line.size() || (line[pos + 1] != u'\\' && line[pos + 1] != u'"'))
                    Error(number, "only \\\\ and \\\" may follow a backslash");
                text.push_back(line[++pos]);
            } else {
                text.push_back(c);
            }
        }
        Error(number, "unterminated quoted text");
    }

    static int HexDigit(char16_t c)
    {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        return -1;
    }

    ValueOp ParseValue(const std::u16string& line, size_t& index)
    {
        const size_t number = index + 1;
        ValueOp op;
        size_t pos = 0;
        if (line[0] == u'@') {
            pos = 1;
        } else if (line[0] == u'"') {
            op.name = QuotedText(line, pos, number);
            if (op.name.empty())
                Error(number, "the default value is written @, not \"\"");
        } else {
            Error(number, "a value line starts with \"name\" or @");
        }
        while (pos < line.size() && (line[pos] == u' ' || line[pos] == u'\t'))
            ++pos;
        if (pos >= line.size() || line[pos] != u'=')
            Error(number, "'=' expected after the value name");
        ++pos;
        while (pos < line.size() && (line[pos] == u' ' || line[pos] == u'\t'))
            ++pos;
        if (pos < line.size() && line[pos] == u'"') {
            const std::u16string text = QuotedText(line, pos, number);
            if (pos < line.size())
                Error(number, "nothing may follow the closing quote");  // the line is trimmed already
            op.type = REG_SZ;
            op.data = TextData(text);
            return op;
        }
        std::u16string rest = line.substr(pos);

        if (rest == u"-") {
            op.remove = true;
            return op;
        }
        if (rest.compare(0, 6, u"dword:") == 0) {
            const std::u16string digits = rest.substr(6);
            if (digits.empty() || digits.size() > 8)
                Error(number, "dword: takes 1 to 8 hexadecimal digits");
            DWORD d = 0;
            for (char16_t c : digits) {
                const int v = HexDigit(c);
                if (v < 0)
                    Error(number, "dword: takes 1 to 8 hexadecimal digits");
                d = d * 16 + DWORD(v);
            }
            op.type = REG_DWORD;
            op.data.resize(4);
            std::memcpy(op.data.data(), &d, 4);
            return op;
        }
        if (rest.compare(0, 4, u"hex:") == 0) {
            op.type = REG_BINARY;
            rest.erase(0, 4);
        } else if (rest.compare(0, 4, u"hex(") == 0) {
            const size_t close = rest.find(u"):");
            if (close == std::u16string::npos || close == 4 || close > 12)
                Error(number, "hex(TYPE): expected");
            DWORD type = 0;
            for (size_t i = 4; i < close; ++i) {
                const int v = HexDigit(rest[i]);
                if (v < 0)
                    Error(number, "hex(TYPE): takes a hexadecimal type");
                type = type * 16 + DWORD(v);
            }
            op.type = type;
            rest.erase(0, close + 2);
        } else {
            Error(number, "unrecognized value data (\"text\", dword:, hex:, hex(N): or -)");
        }
        // Long byte lists continue on the next line after a trailing backslash.
        while (!rest.empty() && rest.back() == u'\\') {
            rest.pop_back();
            if (++index >= m_lines.size())
                Error(index, "the continued line is missing");
            rest += Trim(m_lines[index]);
        }
        op.data = HexBytes(rest, number);
        return op;
    }

    Bytes HexBytes(const std::u16string& list, size_t number) const
    {
        Bytes data;
        std::u16string item;
        // Checks and stores the item gathered so far, then clears it for the next one.
        auto flush = [&](bool last) {
            const std::u16string t = Trim(item);
            item.clear();
            // Only a wholly empty list may have an empty item, giving data of no bytes. In "01,"
            // the item after the comma is empty while data is not, so the list is refused.
            if (t.empty() && last && data.empty())
                return;
            if (t.size() != 2 || HexDigit(t[0]) < 0 || HexDigit(t[1]) < 0)
                Error(number, "hex data is a comma-separated list of two-digit bytes");
            data.push_back(BYTE(HexDigit(t[0]) * 16 + HexDigit(t[1])));
        };
        for (char16_t c : list) {
            if (c == u',')
                flush(false);
            else
                item.push_back(c);
        }
        // The last byte has no comma after it and must be stored here.
        flush(true);
        return data;
    }

    std::string m_file;
    std::vector<std::u16string> m_lines;
    std::vector<Section> m_sections;
};

}  // namespace

std::vector<std::u16string> DecodeLines(const std::string& file, const std::string& bytes)
{
    std::u16string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        if (bytes.size() % 2 != 0)
            Fail("The file " + file + " is not valid UTF-16 text (odd length).");
        text.reserve(bytes.size() / 2);
        for (size_t i = 2; i < bytes.size(); i += 2)
            text.push_back(
                char16_t(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    } else {
        const size_t skip = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        const std::string_view body = std::string_view(bytes).substr(skip);
        if (!validUtf8(body))
            Fail("The file " + file + " is neither UTF-16LE with a byte-order mark nor UTF-8.");
        text = toUtf16(body);
    }
    std::vector<std::u16string> lines;
    lines.reserve(size_t(std::count(text.begin(), text.end(), u'\n')) + 1);
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(u'\n', start);
        std::u16string line = text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
        if (!line.empty() && line.back() == u'\r')
            line.pop_back();
        lines.push_back(std::move(line));
        if (end == std::u16string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

std::vector<Section> ParseRegText(const std::string& file, const std::string& bytes)
{
    return RegFileParser(file, DecodeLines(file, bytes)).Parse();
}

std::u16string RegTextHeader()
{
    return toUtf16(kHeader) + u"\r\n\r\n";
}

std::u16string KeyLine(const KeyPath& key)
{
    return u"[" + key.Full() + u"]\r\n";
}

std::string EncodeRegText(const std::u16string& text)
{
    // UTF-16LE with its byte-order mark, as the platform's editor writes.
    std::string bytes = "\xFF\xFE";
    // The low byte goes first, matching the mark above and the order DecodeLines reads: "A"
    // becomes 41 00.
    for (char16_t c : text) {
        bytes.push_back(char(c & 0xFF));
        bytes.push_back(char(c >> 8));
    }
    return bytes;
}

}  // namespace vnregtext
