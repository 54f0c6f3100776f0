// vnreg: the registry command-line tool, in the manner of the platform's reg command, on the
// registry functions of vnwin32 (the registry folder is the one VN_REGISTRY_DIR names).
//
//   vnreg query  KEY [/v NAME | /ve] [/s]
//   vnreg add    KEY [/v NAME | /ve] [/t REG_SZ|REG_EXPAND_SZ|REG_DWORD] [/d DATA] [/f]
//   vnreg delete KEY [/v NAME | /ve | /va] [/f]
//   vnreg import FILE
//   vnreg export KEY FILE [/y]
//
// Exit code 0 on success, 1 on any failure (one "ERROR: ..." line on standard error) and when the
// user answers No to a confirmation.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <vnwin32/windows.h>

namespace {

using Bytes = std::vector<BYTE>;

const char kSuccess[] = "The operation completed successfully.";
const char kNotFound[] = "The system was unable to find the specified registry key or value.";
const char kHeader[] = "Windows Registry Editor Version 5.00";

struct Failure {
    std::string message;
};

[[noreturn]] void Fail(const std::string& message) { throw Failure{message}; }

// ---- text ----

std::optional<std::u16string> FromUtf8(const std::string& s) {
    std::u16string out;
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp = 0;
        int extra = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            return std::nullopt;
        }
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= s.size()) return std::nullopt;
            const unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (t & 0x3F);
        }
        static const char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += extra + 1;
    }
    return out;
}

std::string ToUtf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::u16string Arg(const char* s) {
    std::optional<std::u16string> text = FromUtf8(s);
    if (!text) Fail(std::string("Invalid text in argument: ") + s);
    return *text;
}

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

bool SameNoCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

std::u16string Trim(const std::u16string& s) {
    size_t begin = 0, end = s.size();
    while (begin < end && (s[begin] == u' ' || s[begin] == u'\t')) ++begin;
    while (end > begin && (s[end - 1] == u' ' || s[end - 1] == u'\t' || s[end - 1] == u'\r')) --end;
    return s.substr(begin, end - begin);
}

// Text of REG_SZ-like data up to its first terminator.
std::u16string DataText(const Bytes& data) {
    std::u16string text;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        const char16_t c = char16_t(data[i] | (data[i + 1] << 8));
        if (c == 0) break;
        text.push_back(c);
    }
    return text;
}

Bytes TextData(const std::u16string& text) {
    Bytes data;
    for (char16_t c : text) {
        data.push_back(BYTE(c & 0xFF));
        data.push_back(BYTE(c >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    return data;
}

// ---- key paths ----

struct KeyPath {
    HKEY root = nullptr;
    std::u16string rootName;  // the long form, as the platform prints it
    std::u16string sub;       // without leading or trailing backslash; empty for the root itself

    std::u16string Full() const { return sub.empty() ? rootName : rootName + u"\\" + sub; }
    std::u16string Child(const std::u16string& name) const { return sub.empty() ? name : sub + u"\\" + name; }
};

std::optional<KeyPath> ParseKey(std::u16string text) {
    while (!text.empty() && text.back() == u'\\') text.pop_back();
    const size_t slash = text.find(u'\\');
    const std::u16string root = text.substr(0, slash);
    KeyPath key;
    if (SameNoCase(root, u"HKLM") || SameNoCase(root, u"HKEY_LOCAL_MACHINE")) {
        key.root = HKEY_LOCAL_MACHINE;
        key.rootName = u"HKEY_LOCAL_MACHINE";
    } else if (SameNoCase(root, u"HKCU") || SameNoCase(root, u"HKEY_CURRENT_USER")) {
        key.root = HKEY_CURRENT_USER;
        key.rootName = u"HKEY_CURRENT_USER";
    } else {
        return std::nullopt;
    }
    if (slash == std::u16string::npos) return key;
    key.sub = text.substr(slash + 1);
    size_t start = 0;
    while (start <= key.sub.size()) {
        size_t end = key.sub.find(u'\\', start);
        if (end == std::u16string::npos) end = key.sub.size();
        if (end == start || end - start > 255) return std::nullopt;
        start = end + 1;
    }
    return key;
}

KeyPath KeyArg(const char* text) {
    std::optional<KeyPath> key = ParseKey(Arg(text));
    if (!key) Fail(std::string("Invalid key name: ") + text);
    return *key;
}

// ---- registry access ----

class Key {
public:
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (m_key) RegCloseKey(m_key);
    }
    bool Open(const KeyPath& path, REGSAM access) {
        return RegOpenKeyExW(path.root, path.sub.c_str(), 0, access, &m_key) == ERROR_SUCCESS;
    }
    void Create(const KeyPath& path) {
        const LSTATUS status = RegCreateKeyExW(path.root, path.sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                               KEY_ALL_ACCESS, nullptr, &m_key, nullptr);
        if (status != ERROR_SUCCESS)
            Fail("Cannot create the key " + ToUtf8(path.Full()) + " (error " + std::to_string(status) + ").");
    }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

struct Value {
    std::u16string name;
    DWORD type = REG_NONE;
    Bytes data;
};

std::optional<Value> ReadValue(HKEY key, const std::u16string& name) {
    Value value;
    value.name = name;
    DWORD size = 0;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    for (;;) {
        value.data.resize(size);
        DWORD got = size;
        const LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &value.type,
                                                value.data.empty() ? nullptr : value.data.data(), &got);
        if (status == ERROR_SUCCESS) {
            value.data.resize(got);
            return value;
        }
        if (status != ERROR_MORE_DATA) return std::nullopt;
        size = got > size ? got : size * 2 + 16;
    }
}

std::vector<Value> Values(HKEY key) {
    std::vector<Value> values;
    for (DWORD index = 0;; ++index) {
        std::u16string name(16384, u'\0');
        Bytes data(1024);
        for (;;) {
            DWORD nameLength = DWORD(name.size());
            DWORD size = DWORD(data.size());
            DWORD type = REG_NONE;
            const LSTATUS status =
                RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &size);
            if (status == ERROR_NO_MORE_ITEMS) return values;
            if (status == ERROR_MORE_DATA) {
                data.resize(size > data.size() ? size : data.size() * 2);
                continue;
            }
            if (status != ERROR_SUCCESS) Fail("Cannot read the values (error " + std::to_string(status) + ").");
            data.resize(size);
            values.push_back(Value{name.substr(0, nameLength), type, data});
            break;
        }
    }
}

std::vector<std::u16string> Subkeys(HKEY key) {
    std::vector<std::u16string> names;
    for (DWORD index = 0;; ++index) {
        char16_t name[512] = {};
        DWORD length = 512;
        const LSTATUS status = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) return names;
        if (status != ERROR_SUCCESS) Fail("Cannot read the subkeys (error " + std::to_string(status) + ").");
        names.emplace_back(name, length);
    }
}

// ---- confirmations ----

bool Confirm(const std::string& question) {
    std::cout << question << " (Yes/No)? " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) {
        std::cout << "\n";
        return false;
    }
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

int Cancelled() {
    std::cout << "The operation was cancelled by the user." << std::endl;
    return 1;
}

// ---- options ----

struct Options {
    std::vector<std::string> positional;
    std::optional<std::u16string> valueName;  // /v NAME, or the empty name for /ve
    bool allValues = false;                   // /va
    bool recurse = false;                     // /s
    bool force = false;                       // /f or /y
    std::optional<std::string> type;          // /t
    std::optional<std::u16string> data;       // /d
};

Options ParseOptions(int argc, char** argv, const std::string& allowed) {
    Options options;
    auto allow = [&](const std::string& flag) {
        if (allowed.find(" " + flag + " ") == std::string::npos) Fail("Invalid syntax: unexpected option " + flag + ".");
    };
    for (int i = 2; i < argc; ++i) {
        // Only the known switches are switches: a path such as /tmp/x.reg is an operand.
        std::string flag;
        for (const char* c = argv[i]; *c; ++c) flag.push_back(char(std::tolower(static_cast<unsigned char>(*c))));
        static const std::string known = " /v /ve /va /s /f /y /t /d ";
        if (known.find(" " + flag + " ") == std::string::npos) {
            options.positional.push_back(argv[i]);
            continue;
        }
        allow(flag);
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) Fail("Invalid syntax: " + flag + " needs a value.");
            return argv[++i];
        };
        if (flag == "/v" || flag == "/ve") {
            if (options.valueName || options.allValues) Fail("Invalid syntax: give one of /v, /ve, /va.");
            options.valueName = flag == "/v" ? Arg(next()) : std::u16string();
        } else if (flag == "/va") {
            if (options.valueName) Fail("Invalid syntax: give one of /v, /ve, /va.");
            options.allValues = true;
        } else if (flag == "/s") {
            options.recurse = true;
        } else if (flag == "/f" || flag == "/y") {
            options.force = true;
        } else if (flag == "/t") {
            options.type = next();
        } else if (flag == "/d") {
            options.data = Arg(next());
        }
    }
    return options;
}

// ---- query ----

std::string TypeName(DWORD type) {
    switch (type) {
    case REG_NONE: return "REG_NONE";
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_QWORD: return "REG_QWORD";
    default: return "0x" + std::to_string(type);
    }
}

std::string ShownData(const Value& v) {
    char buffer[32];
    if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) return ToUtf8(DataText(v.data));
    if (v.type == REG_DWORD && v.data.size() == 4) {
        DWORD d = 0;
        std::memcpy(&d, v.data.data(), 4);
        std::snprintf(buffer, sizeof buffer, "0x%x", d);
        return buffer;
    }
    if (v.type == REG_QWORD && v.data.size() == 8) {
        unsigned long long q = 0;
        std::memcpy(&q, v.data.data(), 8);
        std::snprintf(buffer, sizeof buffer, "0x%llx", q);
        return buffer;
    }
    if (v.type == REG_MULTI_SZ) {
        std::u16string all;
        for (size_t i = 0; i + 1 < v.data.size(); i += 2) {
            const char16_t c = char16_t(v.data[i] | (v.data[i + 1] << 8));
            all += c == 0 ? std::u16string(u"\\0") : std::u16string(1, c);
        }
        while (all.size() >= 2 && all.compare(all.size() - 2, 2, u"\\0") == 0) all.resize(all.size() - 2);
        return ToUtf8(all);
    }
    std::string hex;
    for (BYTE b : v.data) {
        std::snprintf(buffer, sizeof buffer, "%02X", b);
        hex += buffer;
    }
    return hex;
}

std::string ValueLine(const Value& v) {
    const std::string name = v.name.empty() ? "(Default)" : ToUtf8(v.name);
    return "    " + name + "    " + TypeName(v.type) + "    " + ShownData(v);
}

// Prints the key's block (the matching value only, when one is named); true when something matched.
bool QueryKey(const KeyPath& path, const Options& options, bool top) {
    Key key;
    if (!key.Open(path, KEY_READ)) {
        if (top) Fail(kNotFound);
        return false;
    }
    bool matched = false;
    if (options.valueName) {
        std::optional<Value> value = ReadValue(key.get(), *options.valueName);
        if (value) {
            std::cout << ToUtf8(path.Full()) << "\n" << ValueLine(*value) << "\n\n";
            matched = true;
        } else if (top && options.valueName->empty() && !options.recurse) {
            // The platform shows an unset default value rather than failing.
            std::cout << ToUtf8(path.Full()) << "\n    (Default)    REG_SZ    (value not set)\n\n";
            matched = true;
        }
    } else {
        std::cout << ToUtf8(path.Full()) << "\n";
        for (const Value& v : Values(key.get())) std::cout << ValueLine(v) << "\n";
        std::cout << "\n";
        matched = true;
    }
    const std::vector<std::u16string> subkeys = Subkeys(key.get());
    if (options.recurse) {
        for (const std::u16string& name : subkeys) {
            KeyPath child = path;
            child.sub = path.Child(name);
            matched = QueryKey(child, options, false) || matched;
        }
    } else if (!options.valueName) {
        for (const std::u16string& name : subkeys) std::cout << ToUtf8(path.Full()) << "\\" << ToUtf8(name) << "\n";
        if (!subkeys.empty()) std::cout << "\n";
    }
    return matched;
}

int Query(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv, " /v /ve /s ");
    if (options.positional.size() != 1) Fail("Invalid syntax: vnreg query KEY [/v NAME | /ve] [/s]");
    const KeyPath path = KeyArg(options.positional[0].c_str());
    {
        Key key;
        if (!key.Open(path, KEY_READ)) Fail(kNotFound);
        if (options.valueName && !options.recurse && !options.valueName->empty() &&
            !ReadValue(key.get(), *options.valueName))
            Fail(kNotFound);
    }
    std::cout << "\n";
    if (!QueryKey(path, options, true)) Fail(kNotFound);
    return 0;
}

// ---- add ----

DWORD ParseType(const std::string& text) {
    std::string upper;
    for (char c : text) upper.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    if (upper == "REG_SZ") return REG_SZ;
    if (upper == "REG_EXPAND_SZ") return REG_EXPAND_SZ;
    if (upper == "REG_DWORD") return REG_DWORD;
    Fail("Unsupported registry type: " + text + " (use REG_SZ, REG_EXPAND_SZ or REG_DWORD).");
}

DWORD ParseDword(const std::u16string& text) {
    const std::string s = ToUtf8(Trim(text));
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const std::string digits = hex ? s.substr(2) : s;
    const auto bad = [&]() { Fail("Invalid DWORD data: " + s + " (a number from 0 to 4294967295, or 0x...)."); };
    if (digits.empty() || digits.size() > 10) bad();
    unsigned long long n = 0;
    for (char c : digits) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (!(hex ? std::isxdigit(u) : std::isdigit(u))) bad();
        n = n * (hex ? 16 : 10) + unsigned(std::isdigit(u) ? u - '0' : std::tolower(u) - 'a' + 10);
    }
    if (n > 0xFFFFFFFFull) bad();
    return DWORD(n);
}

int Add(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv, " /v /ve /t /d /f ");
    if (options.positional.size() != 1)
        Fail("Invalid syntax: vnreg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]");
    const KeyPath path = KeyArg(options.positional[0].c_str());
    if (path.sub.empty()) Fail("Invalid key name: a root key cannot be changed.");
    const DWORD type = options.type ? ParseType(*options.type) : REG_SZ;
    const std::u16string text = options.data.value_or(std::u16string());
    Bytes data;
    if (type == REG_DWORD) {
        const DWORD d = ParseDword(text);
        data.resize(4);
        std::memcpy(data.data(), &d, 4);
    } else {
        data = TextData(text);  // the terminator counts
    }
    // Without /v or /ve, data given goes to the default value; otherwise only the key is made.
    std::optional<std::u16string> name = options.valueName;
    if (!name && (options.type || options.data)) name = std::u16string();

    Key key;
    key.Create(path);
    if (name) {
        if (!options.force && ReadValue(key.get(), *name) &&
            !Confirm("Value " + (name->empty() ? std::string("(Default)") : ToUtf8(*name)) + " exists, overwrite"))
            return Cancelled();
        const LSTATUS status = RegSetValueExW(key.get(), name->c_str(), 0, type, data.data(), DWORD(data.size()));
        if (status != ERROR_SUCCESS) Fail("Cannot write the value (error " + std::to_string(status) + ").");
    }
    std::cout << kSuccess << std::endl;
    return 0;
}

// ---- delete ----

int Delete(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv, " /v /ve /va /f ");
    if (options.positional.size() != 1) Fail("Invalid syntax: vnreg delete KEY [/v NAME | /ve | /va] [/f]");
    const KeyPath path = KeyArg(options.positional[0].c_str());
    if (path.sub.empty()) Fail("Invalid key name: a root key cannot be deleted.");
    Key key;
    if (!key.Open(path, KEY_ALL_ACCESS)) Fail(kNotFound);

    if (options.valueName) {
        if (!ReadValue(key.get(), *options.valueName)) Fail(kNotFound);
        const std::string shown = options.valueName->empty() ? "(Default)" : ToUtf8(*options.valueName);
        if (!options.force && !Confirm("Delete the registry value " + shown)) return Cancelled();
        if (RegDeleteValueW(key.get(), options.valueName->c_str()) != ERROR_SUCCESS) Fail(kNotFound);
    } else if (options.allValues) {
        if (!options.force && !Confirm("Delete all values under the registry key " + ToUtf8(path.Full())))
            return Cancelled();
        for (const Value& v : Values(key.get())) RegDeleteValueW(key.get(), v.name.c_str());
    } else {
        if (!options.force && !Confirm("Permanently delete the registry key " + ToUtf8(path.Full())))
            return Cancelled();
        const LSTATUS status = RegDeleteTreeW(path.root, path.sub.c_str());
        if (status != ERROR_SUCCESS) Fail("Cannot delete the key (error " + std::to_string(status) + ").");
    }
    std::cout << kSuccess << std::endl;
    return 0;
}

// ---- .reg text ----

std::u16string Quoted(const std::u16string& text) {
    std::u16string out = u"\"";
    for (char16_t c : text) {
        if (c == u'\\' || c == u'"') out.push_back(u'\\');
        out.push_back(c);
    }
    return out + u"\"";
}

std::u16string HexList(const Bytes& data) {
    static const char16_t digits[] = u"0123456789abcdef";
    std::u16string out;
    for (size_t i = 0; i < data.size(); ++i) {
        if (i) out.push_back(u',');
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

// A text value is written as "text" only when that reads back byte-exact.
bool IsPlainText(const Bytes& data) {
    if (data.size() < 2 || data.size() % 2 != 0 || data[data.size() - 1] != 0 || data[data.size() - 2] != 0)
        return false;
    const std::u16string text = DataText(data);
    // A line break would end the quoted text in the .reg file; such text goes out as hex(1).
    if (text.find_first_of(u"\r\n") != std::u16string::npos)
        return false;
    return text.size() * 2 + 2 == data.size();
}

std::u16string ExportLine(const Value& v) {
    std::u16string line = v.name.empty() ? u"@" : Quoted(v.name);
    line += u"=";
    if (v.type == REG_SZ && IsPlainText(v.data)) {
        line += Quoted(DataText(v.data));
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        DWORD d = 0;
        std::memcpy(&d, v.data.data(), 4);
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "dword:%08x", d);
        line += *FromUtf8(buffer);
    } else if (v.type == REG_BINARY) {
        line += u"hex:" + HexList(v.data);
    } else {
        char buffer[24];
        std::snprintf(buffer, sizeof buffer, "hex(%x):", v.type);
        line += *FromUtf8(buffer) + HexList(v.data);
    }
    return line;
}

void ExportKey(const KeyPath& path, std::u16string& out) {
    Key key;
    if (!key.Open(path, KEY_READ)) Fail(kNotFound);
    out += u"[" + path.Full() + u"]\r\n";
    for (const Value& v : Values(key.get())) out += ExportLine(v) + u"\r\n";
    out += u"\r\n";
    for (const std::u16string& name : Subkeys(key.get())) {
        KeyPath child = path;
        child.sub = path.Child(name);
        ExportKey(child, out);
    }
}

bool FileExists(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return in.good();
}

int Export(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv, " /y ");
    if (options.positional.size() != 2) Fail("Invalid syntax: vnreg export KEY FILE [/y]");
    const KeyPath path = KeyArg(options.positional[0].c_str());
    const std::string& file = options.positional[1];
    std::u16string text = *FromUtf8(kHeader) + u"\r\n\r\n";
    ExportKey(path, text);
    if (!options.force && FileExists(file) && !Confirm("File " + file + " already exists. Overwrite")) return Cancelled();

    // UTF-16LE with its byte-order mark, as the platform's editor writes.
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes.push_back(char(c & 0xFF));
        bytes.push_back(char(c >> 8));
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    if (!out) Fail("Cannot write the file " + file + ".");
    std::cout << kSuccess << std::endl;
    return 0;
}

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

class RegFileParser {
public:
    RegFileParser(std::string file, std::vector<std::u16string> lines) : m_file(std::move(file)), m_lines(std::move(lines)) {}

    std::vector<Section> Parse() {
        if (m_lines.empty() || Trim(m_lines[0]) != *FromUtf8(kHeader))
            Error(1, std::string("the first line must be \"") + kHeader + "\"");
        for (size_t index = 1; index < m_lines.size(); ++index) {
            const size_t number = index + 1;
            const std::u16string line = Trim(m_lines[index]);
            if (line.empty() || line[0] == u';') continue;
            if (line[0] == u'[') {
                if (line.back() != u']') Error(number, "a key line must end with ']'");
                Section section;
                std::u16string name = line.substr(1, line.size() - 2);
                if (!name.empty() && name[0] == u'-') {
                    section.remove = true;
                    name.erase(0, 1);
                }
                std::optional<KeyPath> key = ParseKey(name);
                if (!key || key->sub.empty()) Error(number, "bad key name " + ToUtf8(name));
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
    [[noreturn]] void Error(size_t line, const std::string& what) const {
        Fail("Line " + std::to_string(line) + " of " + m_file + ": " + what + ".");
    }

    // A quoted text starting at pos (the opening quote); pos ends after the closing quote.
    std::u16string QuotedText(const std::u16string& line, size_t& pos, size_t number) const {
        std::u16string text;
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

    static int HexDigit(char16_t c) {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    }

    ValueOp ParseValue(const std::u16string& line, size_t& index) {
        const size_t number = index + 1;
        ValueOp op;
        size_t pos = 0;
        if (line[0] == u'@') {
            pos = 1;
        } else if (line[0] == u'"') {
            op.name = QuotedText(line, pos, number);
            if (op.name.empty()) Error(number, "the default value is written @, not \"\"");
        } else {
            Error(number, "a value line starts with \"name\" or @");
        }
        while (pos < line.size() && (line[pos] == u' ' || line[pos] == u'\t')) ++pos;
        if (pos >= line.size() || line[pos] != u'=') Error(number, "'=' expected after the value name");
        ++pos;
        while (pos < line.size() && (line[pos] == u' ' || line[pos] == u'\t')) ++pos;
        std::u16string rest = line.substr(pos);

        if (rest == u"-") {
            op.remove = true;
            return op;
        }
        if (!rest.empty() && rest[0] == u'"') {
            size_t p = 0;
            const std::u16string text = QuotedText(rest, p, number);
            if (!Trim(rest.substr(p)).empty()) Error(number, "nothing may follow the closing quote");
            op.type = REG_SZ;
            op.data = TextData(text);
            return op;
        }
        if (rest.compare(0, 6, u"dword:") == 0) {
            const std::u16string digits = rest.substr(6);
            if (digits.empty() || digits.size() > 8) Error(number, "dword: takes 1 to 8 hexadecimal digits");
            DWORD d = 0;
            for (char16_t c : digits) {
                const int v = HexDigit(c);
                if (v < 0) Error(number, "dword: takes 1 to 8 hexadecimal digits");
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
            if (close == std::u16string::npos || close == 4 || close > 12) Error(number, "hex(TYPE): expected");
            DWORD type = 0;
            for (size_t i = 4; i < close; ++i) {
                const int v = HexDigit(rest[i]);
                if (v < 0) Error(number, "hex(TYPE): takes a hexadecimal type");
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
            if (++index >= m_lines.size()) Error(index, "the continued line is missing");
            rest += Trim(m_lines[index]);
        }
        op.data = HexBytes(rest, number);
        return op;
    }

    Bytes HexBytes(const std::u16string& list, size_t number) const {
        Bytes data;
        std::u16string item;
        auto flush = [&](bool last) {
            const std::u16string t = Trim(item);
            item.clear();
            if (t.empty() && last && data.empty()) return;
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
        flush(true);
        return data;
    }

    std::string m_file;
    std::vector<std::u16string> m_lines;
    std::vector<Section> m_sections;
};

std::vector<std::u16string> DecodeLines(const std::string& file, const std::string& bytes) {
    std::u16string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        if (bytes.size() % 2 != 0) Fail("The file " + file + " is not valid UTF-16 text (odd length).");
        for (size_t i = 2; i < bytes.size(); i += 2)
            text.push_back(char16_t(static_cast<unsigned char>(bytes[i]) |
                                    (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    } else {
        const size_t skip = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        std::optional<std::u16string> decoded = FromUtf8(bytes.substr(skip));
        if (!decoded) Fail("The file " + file + " is neither UTF-16LE with a byte-order mark nor UTF-8.");
        text = std::move(*decoded);
    }
    std::vector<std::u16string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(u'\n', start);
        std::u16string line = text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
        if (!line.empty() && line.back() == u'\r') line.pop_back();
        lines.push_back(std::move(line));
        if (end == std::u16string::npos) break;
        start = end + 1;
    }
    return lines;
}

int Import(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv, " ");
    if (options.positional.size() != 1) Fail("Invalid syntax: vnreg import FILE");
    const std::string& file = options.positional[0];
    std::ifstream in(file, std::ios::binary);
    if (!in) Fail("Cannot open the file " + file + ".");
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // The whole file is checked before the first write, so a bad line changes nothing.
    const std::vector<Section> sections = RegFileParser(file, DecodeLines(file, bytes)).Parse();
    for (const Section& section : sections) {
        if (section.remove) {
            RegDeleteTreeW(section.key.root, section.key.sub.c_str());
            continue;
        }
        Key key;
        key.Create(section.key);
        for (const ValueOp& op : section.values) {
            if (op.remove) {
                RegDeleteValueW(key.get(), op.name.c_str());
                continue;
            }
            const LSTATUS status = RegSetValueExW(key.get(), op.name.c_str(), 0, op.type,
                                                  op.data.empty() ? nullptr : op.data.data(), DWORD(op.data.size()));
            if (status != ERROR_SUCCESS) Fail("Cannot write a value (error " + std::to_string(status) + ").");
        }
    }
    std::cout << kSuccess << std::endl;
    return 0;
}

void Usage() {
    std::cerr << "Usage:\n"
                 "  vnreg query  KEY [/v NAME | /ve] [/s]\n"
                 "  vnreg add    KEY [/v NAME | /ve] [/t REG_SZ|REG_EXPAND_SZ|REG_DWORD] [/d DATA] [/f]\n"
                 "  vnreg delete KEY [/v NAME | /ve | /va] [/f]\n"
                 "  vnreg import FILE\n"
                 "  vnreg export KEY FILE [/y]\n"
                 "KEY starts with HKLM\\, HKCU\\, HKEY_LOCAL_MACHINE\\ or HKEY_CURRENT_USER\\.\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "ERROR: Invalid syntax." << std::endl;
        Usage();
        return 1;
    }
    std::string command;
    for (const char* c = argv[1]; *c; ++c) command.push_back(char(std::tolower(static_cast<unsigned char>(*c))));
    try {
        if (command == "query") return Query(argc, argv);
        if (command == "add") return Add(argc, argv);
        if (command == "delete") return Delete(argc, argv);
        if (command == "import") return Import(argc, argv);
        if (command == "export") return Export(argc, argv);
        if (command == "/?" || command == "-h" || command == "--help") {
            Usage();
            return 0;
        }
        std::cerr << "ERROR: Invalid syntax: unknown operation " << argv[1] << " (vnreg /? shows the usage)." << std::endl;
        return 1;
    } catch (const Failure& failure) {
        std::cout << std::flush;
        std::cerr << "ERROR: " << failure.message << std::endl;
        return 1;
    }
}
