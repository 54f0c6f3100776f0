// Words, quoted texts and escapes of a script or prompt line.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vnapp {

// A line that cannot be carried out; the message says why, in one line.
struct ScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One decoded unit: a character, or a raw byte written with \xNN where bytes are meant.
struct Piece {
    bool raw = false;
    char32_t value = 0;
};

// Decodes \\ \" \n \r \t \0 \xNN \uXXXX; a backslash before anything else stays as written.
std::vector<Piece> DecodeEscapes(const std::string& utf8);
std::u16string PiecesToU16(const std::vector<Piece>& pieces);  // \xNN is U+00NN
enum class FileEncoding { Utf8, Utf16Le, Utf16Be };
std::string PiecesToBytes(const std::vector<Piece>& pieces, FileEncoding encoding);  // \xNN is that byte

std::u16string U16(const std::string& utf8);
std::string U8(const std::u16string& utf16);
// "text" with the escapes that DecodeEscapes reads, so a printed text can be pasted into a script.
std::string Quote(const std::u16string& text);
std::string JsonString(const std::u16string& text);
bool EqualsNoCase(const std::string& a, const std::string& b);
std::string Lower(std::string s);
std::string Trim(const std::string& s);

// "0x1F", or with digits given "0x0000001F".
std::string Hex(unsigned long long v, int digits = 0);
// Integer in decimal or 0x hexadecimal, optionally negative.
std::optional<long long> ParseInteger(const std::string& text);

// Reads the arguments of one line from left to right.
class Args {
public:
    explicit Args(std::string line) : m_line(std::move(line)) {}
    bool AtEnd();
    // The next word: up to a blank, or a "quoted text" with escapes. Throws when there is none.
    std::string Word(const char* what);
    std::optional<std::string> TryWord();
    std::string PeekWord();
    long long Integer(const char* what);
    // The rest of the line as text: surrounding quotes removed, escapes decoded.
    std::vector<Piece> RestPieces(const char* what, bool allowEmpty = false);
    std::u16string Text(const char* what, bool allowEmpty = false);
    // The rest of the line exactly as written (blanks around it removed).
    std::string Raw();
    // Text, or nullopt for the bare word null.
    std::optional<std::u16string> TextOrNull(const char* what);
    void End();
    size_t Pos() const { return m_pos; }
    std::string Slice(size_t from, size_t to) const { return Trim(m_line.substr(from, to - from)); }

private:
    void SkipBlanks();
    std::string m_line;
    size_t m_pos = 0;
};

}  // namespace vnapp
