// The .reg text format shared by vnreg and its fuzz target: key paths, value lines, the reader
// and the writer. Nothing here touches the registry.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <vnwin32/utf.h>
#include <vnwin32/windows.h>

namespace vnregtext {

using vnwin32::toUtf16;
using vnwin32::toUtf8;
using vnwin32::validUtf8;

using Bytes = std::vector<BYTE>;

extern const char kHeader[];

// Every failure: one message, shown as "ERROR: <message>".
struct Failure {
    std::string message;
};

[[noreturn]] void Fail(const std::string& message);

bool SameNoCase(const std::u16string& a, const std::u16string& b);
std::u16string Trim(const std::u16string& s);
void TrimInPlace(std::u16string& s);
// Text of REG_SZ-like data up to its first terminator, and text as such data with its terminator.
std::u16string DataText(const Bytes& data);
Bytes TextData(const std::u16string& text);

struct KeyPath {
    HKEY root = nullptr;
    std::u16string rootName;  // the long form, as the platform prints it
    std::u16string sub;       // without leading or trailing backslash; empty for the root itself

    std::u16string Full() const { return sub.empty() ? rootName : rootName + u"\\" + sub; }
    std::u16string Child(const std::u16string& name) const { return sub.empty() ? name : sub + u"\\" + name; }
};

// The platform's limits on a key path below its root.
constexpr size_t kMaxKeyNameChars = 255;
constexpr size_t kMaxKeyDepth = 512;

// HKLM, HKCU (short or long form); HKCR too when classesRoot. Nothing for a bad name, with the
// reason in why.
std::optional<KeyPath> ParseKey(std::u16string text, bool classesRoot = false, std::string* why = nullptr);
// A long text cut for a message.
std::string Shortened(const std::u16string& text);

struct Value {
    std::u16string name;
    DWORD type = REG_NONE;
    Bytes data;
};

// One value line of an export, without its line end.
std::u16string ExportLine(const Value& v);
std::u16string RegTextHeader();              // the header line and the empty line after it
std::u16string KeyLine(const KeyPath& key);  // "[KEY]" and its line end
std::string EncodeRegText(const std::u16string& text);

struct ValueOp {
    std::u16string name;
    bool remove = false;
    DWORD type = REG_NONE;
    Bytes data;
};

struct Section {
    KeyPath key;
    bool remove = false;
    std::vector<ValueOp> values;
};

// The sections of a .reg file (UTF-16LE with a byte-order mark, or UTF-8); fails naming the line.
std::vector<Section> ParseRegText(const std::string& file, const std::string& bytes);

}  // namespace vnregtext
