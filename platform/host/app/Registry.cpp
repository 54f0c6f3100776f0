/*
 * Reads, writes and deletes registry values for scripts through the Win32 registry calls. Every
 * entry point that takes a key sends it through ParseKey, which splits off the hive and throws
 * ScriptError on an unknown one. Data travels as a byte string holding exactly what is stored,
 * terminators included. RegInstruction turns the options of a script line into such bytes and
 * passes them to WriteRegistry, while RegistryValueText goes the other way and renders stored
 * bytes by type.
 */
#include "Registry.h"

#include <cstdio>
#include <cstring>

#include <vnwin32/windows.h>

namespace vnapp {

namespace {

struct KeyName {
    HKEY root;
    std::u16string path;
};

KeyName ParseKey(const std::string& key)
{
    // HKLM\Software\X splits into HKLM and Software\X; HKLM alone leaves an empty path. The
    // separator after the hive must be a backslash, since only the remainder has its forward
    // slashes converted.
    std::string root = key.substr(0, key.find('\\'));
    std::string rest = key.size() > root.size() ? key.substr(root.size() + 1) : std::string();
    std::string r = Lower(root);
    HKEY h = nullptr;
    if (r == "hklm" || r == "hkey_local_machine")
        h = HKEY_LOCAL_MACHINE;
    else if (r == "hkcu" || r == "hkey_current_user")
        h = HKEY_CURRENT_USER;
    else if (r == "hkcr" || r == "hkey_classes_root")
        h = HKEY_CLASSES_ROOT;
    else
        throw ScriptError("registry key must begin with HKLM\\ or HKCU\\, not \"" + key + "\"");
    for (auto& c : rest)
        if (c == '/')
            c = '\\';
    return {h, U16(rest)};
}

// Used in both directions: to print a type and to look up the name after /t. A type that is not
// listed prints as "type" and its number and cannot be written by name.
const struct {
    const char* name;
    DWORD type;
} kTypes[] = {{"REG_NONE", REG_NONE},     {"REG_SZ", REG_SZ},       {"REG_EXPAND_SZ", REG_EXPAND_SZ},
              {"REG_BINARY", REG_BINARY}, {"REG_DWORD", REG_DWORD}, {"REG_MULTI_SZ", REG_MULTI_SZ},
              {"REG_QWORD", REG_QWORD}};

std::string TypeName(DWORD type)
{
    for (const auto& t : kTypes)
        if (t.type == type)
            return t.name;
    return "type" + std::to_string(type);
}

// GCC 12 at -O3 reports a false -Wrestrict overlap inside std::string concatenation, a known bug of its own.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
std::string HexBytes(const std::string& bytes)
{
    std::string out;
    char buf[4];
    // The bytes are taken as unsigned char because a negative char would be widened to eight
    // hexadecimal digits and would not fit the buffer.
    for (unsigned char b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += (out.empty() ? "" : " ") + std::string(buf);
    }
    return out;
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Blanks and commas are only separators: "01,ff" and "01 ff" both give the two bytes 01 and ff.
// Empty text gives no bytes.
std::string ParseHex(const std::string& text)
{
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != ',')
            digits += c;
    if (digits.size() % 2)
        throw ScriptError("hexadecimal bytes need an even number of digits");
    std::string out;
    for (size_t i = 0; i < digits.size(); i += 2) {
        auto v = ParseInteger("0x" + digits.substr(i, 2));
        if (!v)
            throw ScriptError("bad hexadecimal bytes \"" + text + "\"");
        out += static_cast<char>(*v);
    }
    return out;
}

std::u16string FromBytes(const std::string& bytes)
{
    // An odd last byte is left out, so five bytes give two units. The copy avoids reading the
    // bytes through a pointer that may not be aligned for char16_t.
    std::u16string out(bytes.size() / 2, u'\0');
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

}  // namespace

std::string RegSzBytes(const std::u16string& text)
{
    // c_str supplies the extra unit, so the terminating zero is part of the result: "ab" gives six
    // bytes.
    std::string out(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(char16_t));
    return out;
}

std::string RegistryValueText(const std::string& key, const std::string& value)
{
    KeyName k = ParseKey(key);
    // /ve stands for the key's default value, which the registry API addresses by an empty name.
    std::u16string name = value == "/ve" ? std::u16string() : U16(value);
    HKEY h = nullptr;
    if (RegOpenKeyExW(k.root, k.path.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return "absent";
    DWORD type = 0, size = 0;
    // The first query has no buffer and only asks for type and size; the second fetches the data.
    // An empty value needs no second call.
    LSTATUS st = RegQueryValueExW(h, name.c_str(), nullptr, &type, nullptr, &size);
    std::string bytes(size, '\0');
    if (st == ERROR_SUCCESS && size > 0)
        st = RegQueryValueExW(h, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size);
    RegCloseKey(h);
    if (st != ERROR_SUCCESS)
        return "absent";
    // The second query sets size to the bytes it really delivered, which can be fewer if the value
    // changed between the calls.
    bytes.resize(size);
    std::string head = TypeName(type) + " " + std::to_string(size);
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        std::u16string text = FromBytes(bytes);
        // One terminating zero is dropped from the text and its absence is reported. "ab" prints
        // as REG_SZ 6 "ab" when stored with its zero and as REG_SZ 4 "ab" (not terminated) without
        // it. An odd byte count is reported the same way.
        bool terminated = !text.empty() && text.back() == 0;
        if (terminated)
            text.pop_back();
        return head + " " + Quote(text) + (terminated && bytes.size() % 2 == 0 ? "" : " (not terminated)");
    }
    case REG_MULTI_SZ:
        // The zeros are kept here, and Quote shows each as \0, so the separators and the ending
        // stay visible.
        return head + " " + Quote(FromBytes(bytes));
    case REG_DWORD:
        // A value whose size does not fit its type leaves the switch and is printed as hexadecimal
        // bytes below.
        if (size == 4) {
            uint32_t v;
            std::memcpy(&v, bytes.data(), 4);
            return head + " " + std::to_string(v);
        }
        break;
    case REG_QWORD:
        if (size == 8) {
            uint64_t v;
            std::memcpy(&v, bytes.data(), 8);
            return head + " " + std::to_string(v);
        }
        break;
    default:
        break;
    }
    return head + (bytes.empty() ? "" : " " + HexBytes(bytes));
}

// Creates the key if it does not exist. The bytes are stored exactly as given, so the caller must
// already have added the terminators that a text type needs.
bool WriteRegistry(const std::string& key, const std::u16string& value, DWORD type, const std::string& bytes)
{
    KeyName k = ParseKey(key);
    HKEY h = nullptr;
    if (RegCreateKeyExW(k.root, k.path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr) != ERROR_SUCCESS)
        return false;
    LSTATUS st = RegSetValueExW(h, value.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                static_cast<DWORD>(bytes.size()));
    RegCloseKey(h);
    return st == ERROR_SUCCESS;
}

bool DeleteRegistryValue(const std::string& key, const std::u16string& value)
{
    KeyName k = ParseKey(key);
    HKEY h = nullptr;
    if (RegOpenKeyExW(k.root, k.path.c_str(), 0, KEY_WRITE, &h) != ERROR_SUCCESS)
        return true;
    RegDeleteValueW(h, value.c_str());
    RegCloseKey(h);
    return true;
}

bool DeleteRegistryKey(const std::string& key)
{
    KeyName k = ParseKey(key);
    // Without a path the call below would apply to everything under the hive.
    if (k.path.empty())
        throw ScriptError("a whole hive cannot be deleted");
    LSTATUS st = RegDeleteTreeW(k.root, k.path.c_str());
    // A key that is already gone counts as deleted, so a script can clean up repeatedly.
    return st == ERROR_SUCCESS || st == ERROR_FILE_NOT_FOUND;
}

void RegInstruction(Args& args)
{
    std::string op = Lower(args.Word("add or delete"));
    std::string key = args.Word("registry key");
    // Called only for its exception: a bad hive is reported before any option is read.
    ParseKey(key);
    // No name means the key itself, an empty name means its default value. Both delete and add
    // depend on telling these apart.
    std::optional<std::u16string> name;
    std::string typeName = "REG_SZ";
    std::optional<std::string> data, hex;
    while (auto w = args.TryWord()) {
        std::string o = Lower(*w);
        if (o == "/v")
            name = U16(args.Word("value name after /v"));
        else if (o == "/ve")
            name = std::u16string();
        else if (o == "/t")
            typeName = args.Word("type after /t");
        else if (o == "/d")
            data = args.Word("data after /d");
        else if (o == "/x")
            hex = args.Word("bytes after /x");
        else if (o == "/f")
            continue;
        else
            throw ScriptError("unknown reg option \"" + *w + "\"");
    }
    if (op == "delete") {
        bool ok = name ? DeleteRegistryValue(key, *name) : DeleteRegistryKey(key);
        if (!ok)
            throw ScriptError("cannot delete " + key);
        return;
    }
    if (op != "add")
        throw ScriptError("reg takes add or delete, not \"" + op + "\"");
    DWORD type = REG_NONE;
    bool known = false;
    for (const auto& t : kTypes)
        if (EqualsNoCase(typeName, t.name)) {
            type = t.type;
            known = true;
        }
    if (!known)
        throw ScriptError("unknown registry type \"" + typeName + "\"");
    // Without a value name, add only makes sure that the key exists.
    if (!name) {
        if (data || hex)
            throw ScriptError("reg add with data needs /v <name> or /ve");
        KeyName k = ParseKey(key);
        HKEY h = nullptr;
        if (RegCreateKeyExW(k.root, k.path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr) != ERROR_SUCCESS)
            throw ScriptError("cannot create " + key);
        RegCloseKey(h);
        return;
    }
    std::string bytes;
    // /x wins over /d and is written as it stands for any type, with no terminator added. That
    // lets a script store a REG_SZ that lacks its zero.
    if (hex) {
        bytes = ParseHex(*hex);
    } else {
        std::string d = data.value_or(std::string());
        switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            bytes = RegSzBytes(U16(d));
            break;
        case REG_MULTI_SZ: {
            std::u16string t = U16(d);
            // One zero ends the string and RegSzBytes adds the one that ends the list: the data a
            // becomes a, 0, 0, which is six bytes.
            t += u'\0';
            bytes = RegSzBytes(t);
            break;
        }
        case REG_DWORD:
        case REG_QWORD: {
            auto v = ParseInteger(d);
            if (!v)
                throw ScriptError("/d must be a number for " + typeName);
            // The low bytes come first in memory on a little-endian machine, so the first four are
            // the DWORD: -1 is stored as ff ff ff ff.
            uint64_t u = static_cast<uint64_t>(*v);
            bytes.assign(reinterpret_cast<const char*>(&u), type == REG_DWORD ? 4 : 8);
            break;
        }
        // For REG_BINARY and REG_NONE /d is read as hexadecimal bytes; leaving it out writes an
        // empty value.
        default:
            bytes = ParseHex(d);
            break;
        }
    }
    if (!WriteRegistry(key, *name, type, bytes))
        throw ScriptError("cannot write " + key);
}

}  // namespace vnapp
