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

#include "RegText.h"

namespace {

using namespace vnregtext;

const char kSuccess[] = "The operation completed successfully.";
const char kNotFound[] = "The system was unable to find the specified registry key or value.";

std::u16string Arg(const char* s) {
    std::optional<std::u16string> text = FromUtf8(s);
    if (!text) Fail(std::string("Invalid text in argument: ") + s);
    return *text;
}

[[noreturn]] void FailDamaged(HKEY hive) {
    char file[4096] = "";
    VnRegistryHiveStatus(hive, file, sizeof file);
    Fail(std::string("The registry database is damaged: ") + file);
}

// A damaged hive is named as such rather than read as missing keys; HKEY_CLASSES_ROOT needs both.
void CheckHive(HKEY root) {
    for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
        if ((root == hive || root == HKEY_CLASSES_ROOT) &&
            VnRegistryHiveStatus(hive, nullptr, 0) == ERROR_REGISTRY_CORRUPT)
            FailDamaged(hive);
}

void CheckStatus(LSTATUS status, HKEY root) {
    if (status == ERROR_REGISTRY_CORRUPT) {
        CheckHive(root);
        FailDamaged(root == HKEY_CLASSES_ROOT ? HKEY_CURRENT_USER : root);
    }
}

KeyPath KeyArg(const char* text, bool classesRoot = false) {
    std::optional<KeyPath> key = ParseKey(Arg(text), classesRoot);
    if (!key) Fail(std::string("Invalid key name: ") + text);
    CheckHive(key->root);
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
        const LSTATUS status = RegOpenKeyExW(path.root, path.sub.c_str(), 0, access, &m_key);
        CheckStatus(status, path.root);
        return status == ERROR_SUCCESS;
    }
    void Create(const KeyPath& path) {
        const LSTATUS status = RegCreateKeyExW(path.root, path.sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                               KEY_ALL_ACCESS, nullptr, &m_key, nullptr);
        CheckStatus(status, path.root);
        if (status != ERROR_SUCCESS)
            Fail("Cannot create the key " + ToUtf8(path.Full()) + " (error " + std::to_string(status) + ").");
    }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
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

// In the merged classes view, which hive a value (or, without a name, a key) comes from: the
// user's registration wins over the machine's.
std::string Origin(const KeyPath& path, const std::u16string* valueName) {
    if (path.root != HKEY_CLASSES_ROOT) return "";
    KeyPath user{HKEY_CURRENT_USER, u"HKEY_CURRENT_USER", u"Software\\Classes"};
    if (!path.sub.empty()) user.sub += u"\\" + path.sub;
    Key key;
    const bool fromUser = key.Open(user, KEY_READ) && (!valueName || ReadValue(key.get(), *valueName));
    return fromUser ? "    (from HKEY_CURRENT_USER)" : "    (from HKEY_LOCAL_MACHINE)";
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
            std::cout << ToUtf8(path.Full()) << "\n" << ValueLine(*value) << Origin(path, &value->name) << "\n\n";
            matched = true;
        } else if (top && options.valueName->empty() && !options.recurse) {
            // The platform shows an unset default value rather than failing.
            std::cout << ToUtf8(path.Full()) << "\n    (Default)    REG_SZ    (value not set)\n\n";
            matched = true;
        }
    } else {
        std::cout << ToUtf8(path.Full()) << "\n";
        for (const Value& v : Values(key.get())) std::cout << ValueLine(v) << Origin(path, &v.name) << "\n";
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
        for (const std::u16string& name : subkeys) {
            KeyPath child = path;
            child.sub = path.Child(name);
            std::cout << ToUtf8(child.Full()) << Origin(child, nullptr) << "\n";
        }
        if (!subkeys.empty()) std::cout << "\n";
    }
    return matched;
}

int Query(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv, " /v /ve /s ");
    if (options.positional.size() != 1) Fail("Invalid syntax: vnreg query KEY [/v NAME | /ve] [/s]");
    const KeyPath path = KeyArg(options.positional[0].c_str(), true);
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

void ExportKey(const KeyPath& path, std::u16string& out) {
    Key key;
    if (!key.Open(path, KEY_READ)) Fail(kNotFound);
    out += KeyLine(path);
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
    std::u16string text = RegTextHeader();
    ExportKey(path, text);
    if (!options.force && FileExists(file) && !Confirm("File " + file + " already exists. Overwrite")) return Cancelled();

    const std::string bytes = EncodeRegText(text);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    if (!out) Fail("Cannot write the file " + file + ".");
    std::cout << kSuccess << std::endl;
    return 0;
}

int Import(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv, " ");
    if (options.positional.size() != 1) Fail("Invalid syntax: vnreg import FILE");
    const std::string& file = options.positional[0];
    std::ifstream in(file, std::ios::binary);
    if (!in) Fail("Cannot open the file " + file + ".");
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // The whole file is checked before the first write, so a bad line changes nothing.
    const std::vector<Section> sections = ParseRegText(file, bytes);
    for (const Section& section : sections) CheckHive(section.key.root);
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
                 "KEY starts with HKLM\\, HKCU\\, HKEY_LOCAL_MACHINE\\ or HKEY_CURRENT_USER\\;\n"
                 "query also takes HKCR\\ (HKEY_CLASSES_ROOT\\): the user's classes over the machine's.\n";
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
