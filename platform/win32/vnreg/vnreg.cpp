// vnreg: the registry command-line tool, in the manner of the platform's reg command, on the
// registry functions of vnwin32. `vnreg OPERATION /?` prints each operation's usage.
//
// Exit code 0 on success, 1 on any failure (one "ERROR: ..." line on standard error) and when the
// user answers No to a confirmation; compare exits 0 when the keys are the same, 2 when not.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <vnwin32/windows.h>

#include "RegText.h"

namespace {

using namespace vnregtext;

// Printed as the last step of the operations that write or compare, after their status checks;
// query ends without it.
const char kSuccess[] = "The operation completed successfully.";
// Used for a missing key and a missing value alike.
const char kNotFound[] = "The system was unable to find the specified registry key or value.";

// Command-line text arrives as UTF-8 and the registry functions take UTF-16. Malformed text is
// refused here rather than replaced, so a wrong name never reaches a key or value.
std::u16string Arg(const char* s) {
    std::optional<std::u16string> text = FromUtf8(s);
    if (!text) Fail(std::string("Invalid text in argument: ") + s);
    return *text;
}

// Expects one of the two real hives, not HKEY_CLASSES_ROOT. The buffer starts as an empty string,
// so the message is still well formed if no file name is put into it.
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

const char kDenied[] = "Access is denied.";

// Turns the two statuses that have their own messages into failures and returns for the others,
// success and "not found" included, so the caller still has to look at the status itself.
void CheckStatus(LSTATUS status, HKEY root) {
    if (status == ERROR_REGISTRY_CORRUPT) {
        // CheckHive names the damaged hive and does not return if it finds one. If it finds none,
        // the line after it still reports the damage, using the user's hive for HKEY_CLASSES_ROOT,
        // which has no hive of its own.
        CheckHive(root);
        FailDamaged(root == HKEY_CLASSES_ROOT ? HKEY_CURRENT_USER : root);
    }
    if (status == ERROR_ACCESS_DENIED) Fail(kDenied);
}

// Before an operation that writes more than once: a hive this user may not write is refused
// before anything is written (an empty write transaction on its root changes nothing).
void CheckWritable(HKEY root) {
    // An empty subkey name makes the call open the root itself, so no key is added by the test.
    HKEY key = nullptr;
    const LSTATUS status =
        RegCreateKeyExW(root, u"", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    // Closed before the checks below, since they may throw and would leave the handle open.
    if (key) RegCloseKey(key);
    CheckStatus(status, root);
    if (status != ERROR_SUCCESS) Fail("Cannot write the registry (error " + std::to_string(status) + ").");
}

// Every key on the command line comes through here, so a bad name or a damaged hive is reported
// before the operation starts. Query and compare pass classesRoot; the operations that write do
// not, which keeps HKEY_CLASSES_ROOT out of their reach.
KeyPath KeyArg(const char* text, bool classesRoot = false) {
    std::optional<KeyPath> key = ParseKey(Arg(text), classesRoot);
    if (!key) Fail(std::string("Invalid key name: ") + text);
    CheckHive(key->root);
    return *key;
}

// ---- registry access ----

class Key {
public:
    // Owns one registry handle and closes it on every way out, including a Failure thrown midway.
    // Call Open or Create once per object: both overwrite m_key without closing an earlier handle.
    Key() = default;
    // A copy would hold the same handle, and both destructors would close it.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (m_key) RegCloseKey(m_key);
    }
    // False means the key could not be opened, normally because it is missing; a damaged hive or
    // denied access throws instead, so callers may treat false as "not there".
    bool Open(const KeyPath& path, REGSAM access) {
        const LSTATUS status = RegOpenKeyExW(path.root, path.sub.c_str(), 0, access, &m_key);
        CheckStatus(status, path.root);
        return status == ERROR_SUCCESS;
    }
    // Opens the key when it exists and makes it when it does not, so writers need no separate
    // test. Unlike Open it has no false result: any status but success throws.
    void Create(const KeyPath& path) {
        const LSTATUS status = RegCreateKeyExW(path.root, path.sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                               KEY_ALL_ACCESS, nullptr, &m_key, nullptr);
        CheckStatus(status, path.root);
        if (status != ERROR_SUCCESS)
            Fail("Cannot create the key " + ToUtf8(path.Full()) + " (error " + std::to_string(status) + ").");
    }
    HKEY get() const { return m_key; }

private:
    // Null until Open or Create succeeds; the destructor skips it then.
    HKEY m_key = nullptr;
};

// Asks for the size first, then for the data. An empty name reads the default value. Any failure
// gives nullopt, which callers take as "no such value".
std::optional<Value> ReadValue(HKEY key, const std::u16string& name) {
    Value value;
    value.name = name;
    DWORD size = 0;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    // The value may grow between the two calls, so the read repeats with a larger buffer until the
    // data fits.
    for (;;) {
        value.data.resize(size);
        DWORD got = size;
        const LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &value.type,
                                                value.data.empty() ? nullptr : value.data.data(), &got);
        if (status == ERROR_SUCCESS) {
            // The value may also have shrunk since its size was asked; the unused tail must not
            // become part of the data.
            value.data.resize(got);
            return value;
        }
        if (status != ERROR_MORE_DATA) return std::nullopt;
        // Takes the size reported when it is larger, otherwise a guess that grows even from zero:
        // 100 bytes become 216. Without growth the loop could repeat forever.
        size = got > size ? got : size * 2 + 16;
    }
}

// Reads all values into memory before returning, so callers may delete or write values while
// walking the result without shifting the indexes of a running enumeration.
std::vector<Value> Values(HKEY key) {
    std::vector<Value> values;
    for (DWORD index = 0;; ++index) {
        // Value names have at most 16383 characters, so with the terminator they fit in this
        // buffer and only the data buffer has to grow.
        std::u16string name(16384, u'\0');
        Bytes data(1024);
        for (;;) {
            // Both lengths are set again on each try, because the call overwrites them: on entry
            // they are capacities, on return the lengths used.
            DWORD nameLength = DWORD(name.size());
            DWORD size = DWORD(data.size());
            DWORD type = REG_NONE;
            const LSTATUS status =
                RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &size);
            if (status == ERROR_NO_MORE_ITEMS) return values;
            if (status == ERROR_MORE_DATA) {
                // Retries the same index with more room. When the reported size is no larger than
                // the buffer, doubling still makes progress: 1024 becomes 2048.
                data.resize(size > data.size() ? size : data.size() * 2);
                continue;
            }
            if (status != ERROR_SUCCESS) Fail("Cannot read the values (error " + std::to_string(status) + ").");
            data.resize(size);
            // nameLength leaves out the terminator, so substr cuts the name exactly. The default
            // value comes out with an empty name.
            values.push_back(Value{name.substr(0, nameLength), type, data});
            break;
        }
    }
}

// Like Values, it collects all names before returning, so recursion and writing do not disturb the
// enumeration.
std::vector<std::u16string> Subkeys(HKEY key) {
    std::vector<std::u16string> names;
    for (DWORD index = 0;; ++index) {
        // Key names have at most 255 characters, so 512 is enough and no retry is needed.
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
    // Flushed because the question has no line end and would otherwise stay in the buffer while
    // the program waits for input.
    std::cout << question << " (Yes/No)? " << std::flush;
    std::string answer;
    // End of input counts as No, so a script without input changes nothing unless it passes the
    // switch that skips the question.
    if (!std::getline(std::cin, answer)) {
        std::cout << "\n";
        return false;
    }
    // Only the first character counts: "y", "Yes" and "yep" agree; an empty line or a leading
    // space does not.
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// Returns the exit code, so an operation can write "return Cancelled();".
int Cancelled() {
    std::cout << "The operation was cancelled by the user." << std::endl;
    return 1;
}

// ---- options ----

// Switches and whether each takes a value, per operation: the same letter means different things
// to different operations, as in reg (/s: subkeys for query, the separator for add).
struct Options {
    // The operands in the order given and in their own letter case; each operation checks how many
    // it got.
    std::vector<std::string> positional;
    // ParseOptions stores a switch without a value as an empty string, so has tells whether it was
    // given; value alone does not tell "/f" from "/d" with empty data.
    std::map<std::string, std::string> given;  // switch (lower case) -> its value, empty without one
    bool has(const std::string& flag) const { return given.count(flag) > 0; }
    std::optional<std::string> value(const std::string& flag) const {
        auto it = given.find(flag);
        if (it == given.end()) return std::nullopt;
        return it->second;
    }
    // /v NAME or /ve: the value named, the empty name for the default value.
    std::optional<std::u16string> valueName() const {
        // ParseOptions lets at most one of /v, /ve and /va through, so the order of these tests
        // does not matter. nullopt, meaning no value was named, differs from the empty name of the
        // default value.
        if (has("/v")) return Arg(given.at("/v").c_str());
        if (has("/ve")) return std::u16string();
        return std::nullopt;
    }
};

std::string Lower(const char* text) {
    // The cast matters: tolower is undefined for negative values, which plain char can have for
    // bytes above 127. Such bytes of UTF-8 text go through as unsigned.
    std::string lower;
    for (const char* c = text; *c; ++c) lower.push_back(char(std::tolower(static_cast<unsigned char>(*c))));
    return lower;
}

// allowed: " /v= /ve /f " and so on, "=" marking a switch that takes a value.
Options ParseOptions(int argc, char** argv, const std::string& allowed) {
    // Sorts the arguments after the operation into switches and operands. Both lists have a space
    // around each entry so that a search for " /v " cannot hit the start of "/ve".
    Options options;
    // Only the known switches are switches: a path such as /tmp/x.reg is an operand.
    static const std::string known = " /v /ve /va /s /f /y /t /d /k /e /c /oa /od /os /on ";
    for (int i = 2; i < argc; ++i) {
        const std::string flag = Lower(argv[i]);
        if (flag == "/reg:32" || flag == "/reg:64") continue;  // one registry view here
        // Anything unknown becomes an operand, so a mistyped switch shows up as a wrong number of
        // operands, not as an unexpected option.
        if (known.find(" " + flag + " ") == std::string::npos) {
            options.positional.push_back(argv[i]);
            continue;
        }
        // With " /v= /ve " allowed, "/v" is found as " /v= " and takes a value, while "/ve" is
        // found only without the sign.
        const bool takesValue = allowed.find(" " + flag + "= ") != std::string::npos;
        if (!takesValue && allowed.find(" " + flag + " ") == std::string::npos)
            Fail("Invalid syntax: unexpected option " + flag + ".");
        if (options.has(flag)) Fail("Invalid syntax: " + flag + " is given twice.");
        std::string value;
        if (takesValue) {
            if (i + 1 >= argc) Fail("Invalid syntax: " + flag + " needs a value.");
            // The next argument is taken whatever it looks like, so "/d /f" gives the data "/f"
            // and does not set /f. The increment keeps the loop from reading it again.
            value = argv[++i];
        }
        options.given[flag] = value;
    }
    if (int(options.has("/v")) + int(options.has("/ve")) + int(options.has("/va")) > 1)
        Fail("Invalid syntax: give one of /v, /ve, /va.");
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

// The text form used by query, by compare and by the /f search. Number types with an unexpected
// size, and all types not handled by name, fall through to the hexadecimal dump, so odd data is
// shown rather than misread.
std::string ShownData(const Value& v) {
    char buffer[32];
    if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) return ToUtf8(DataText(v.data));
    if (v.type == REG_DWORD && v.data.size() == 4) {
        DWORD d = 0;
        // memcpy reads the number without assuming that the byte buffer is aligned for it. 255 is
        // shown as 0xff.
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
        // Joins two bytes, low one first, into each character, and shows a terminator as the two
        // characters \0. The strings "a" and "b" are stored as a, 0, b, 0, 0, become a\0b\0\0 and
        // end as a\0b once the trailing pairs are cut. A lone last byte is left out.
        for (size_t i = 0; i + 1 < v.data.size(); i += 2) {
            const char16_t c = char16_t(v.data[i] | (v.data[i + 1] << 8));
            all += c == 0 ? std::u16string(u"\\0") : std::u16string(1, c);
        }
        while (all.size() >= 2 && all.compare(all.size() - 2, 2, u"\\0") == 0) all.resize(all.size() - 2);
        return ToUtf8(all);
    }
    std::string hex;
    for (BYTE b : v.data) {
        // Two digits per byte keep the dump readable as pairs: the bytes 1 and 255 give "01FF",
        // the form HexData accepts.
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
    // Other roots have just one hive behind them, so their lines get no suffix.
    if (path.root != HKEY_CLASSES_ROOT) return "";
    // Looks the key up where the user's half of the classes lives: HKEY_CLASSES_ROOT\.txt becomes
    // HKEY_CURRENT_USER\Software\Classes\.txt. What is not found there is put down to the machine,
    // without a second lookup.
    KeyPath user{HKEY_CURRENT_USER, u"HKEY_CURRENT_USER", u"Software\\Classes"};
    if (!path.sub.empty()) user.sub += u"\\" + path.sub;
    Key key;
    const bool fromUser = key.Open(user, KEY_READ) && (!valueName || ReadValue(key.get(), *valueName));
    return fromUser ? "    (from HKEY_CURRENT_USER)" : "    (from HKEY_LOCAL_MACHINE)";
}

// The /t filter of query: the types listed (comma-separated), or every type.
struct TypeFilter {
    std::vector<DWORD> types;
    bool Accepts(DWORD type) const {
        // An empty list means /t was not given and lets all types through.
        return types.empty() || std::find(types.begin(), types.end(), type) != types.end();
    }
};

// Declared ahead because the /t filter of query shares it with add, where it is defined.
DWORD ParseType(const std::string& text);

TypeFilter ParseTypeFilter(const std::optional<std::string>& text) {
    TypeFilter filter;
    // Without /t the list stays empty. With it, it has at least one type, since an empty part
    // makes ParseType fail.
    if (!text) return filter;
    size_t start = 0;
    for (;;) {
        const size_t comma = text->find(',', start);
        // "REG_SZ,REG_DWORD" gives "REG_SZ" with start 0 and comma 6, then "REG_DWORD" from 7. At
        // the last part comma is npos and the count is so large that substr takes the rest. Blanks
        // are not trimmed, so one after a comma is refused.
        filter.types.push_back(ParseType(text->substr(start, comma - start)));
        if (comma == std::string::npos) return filter;
        start = comma + 1;
    }
}

// What query /f looks for: in key names, value names and data (or only keys with /k, only data
// with /d); a part of the text unless /e, ignoring case unless /c. "*" matches everything.
struct Search {
    std::u16string pattern;
    // Query clears two of these for /k or /d; without either, all three places are searched.
    bool keys = true, names = true, data = true;
    bool exact = false, caseSensitive = false;

    bool Matches(const std::u16string& text) const {
        // Comes before the exact test, so "*" matches everything with /e too.
        if (pattern == u"*") return true;
        if (caseSensitive) return exact ? text == pattern : text.find(pattern) != std::u16string::npos;
        // Both sides are folded, so the pattern may be typed in either case.
        const std::u16string a = Upper(text), b = Upper(pattern);
        return exact ? a == b : a.find(b) != std::u16string::npos;
    }
    // Folds a to z only; other letters still have to agree in case.
    static std::u16string Upper(const std::u16string& text) {
        std::u16string upper = text;
        for (char16_t& c : upper)
            if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
        return upper;
    }
};

// Data as query shows it, which is what /f searches.
std::u16string U16Data(const Value& v) { return FromUtf8(ShownData(v)).value_or(std::u16string()); }

std::u16string LastPart(const KeyPath& path) {
    // "Software\Classes" gives "Classes"; a path without a backslash is its own last part, and a
    // root gives an empty text.
    const size_t slash = path.sub.rfind(u'\\');
    return slash == std::u16string::npos ? path.sub : path.sub.substr(slash + 1);
}

KeyPath ChildOf(const KeyPath& path, const std::u16string& name) {
    // The copy keeps the root and its printed name; only the part below the root changes.
    KeyPath child = path;
    child.sub = path.Child(name);
    return child;
}

// Prints the key's block (the matching value only, when one is named); true when something matched.
bool QueryKey(const KeyPath& path, const Options& options, const TypeFilter& filter, bool top) {
    Key key;
    if (!key.Open(path, KEY_READ)) {
        // A missing key is an error for the key the user named. Below it, a key may have gone
        // since its parent was listed and is simply skipped.
        if (top) Fail(kNotFound);
        return false;
    }
    const std::optional<std::u16string> valueName = options.valueName();
    const bool recurse = options.has("/s");
    bool matched = false;
    if (valueName) {
        // The three outcomes stay apart: a value of an accepted type is printed, a value the
        // filter rejects counts as no match, and the "value not set" line appears only for an
        // absent default value of the named key without /s.
        std::optional<Value> value = ReadValue(key.get(), *valueName);
        if (value && filter.Accepts(value->type)) {
            std::cout << ToUtf8(path.Full()) << "\n" << ValueLine(*value) << Origin(path, &value->name) << "\n\n";
            matched = true;
        } else if (!value && top && valueName->empty() && !recurse) {
            // The platform shows an unset default value rather than failing.
            std::cout << ToUtf8(path.Full()) << "\n    (Default)    REG_SZ    (value not set)\n\n";
            matched = true;
        }
    } else {
        std::cout << ToUtf8(path.Full()) << "\n";
        for (const Value& v : Values(key.get()))
            if (filter.Accepts(v.type)) std::cout << ValueLine(v) << Origin(path, &v.name) << "\n";
        std::cout << "\n";
        // Listing a key counts as a match even when it has no values or /t rejects them all.
        matched = true;
    }
    const std::vector<std::u16string> subkeys = Subkeys(key.get());
    if (recurse) {
        // The recursive call stands before "|| matched"; the other way round, the first match
        // would keep the remaining subkeys from being visited.
        for (const std::u16string& name : subkeys) matched = QueryKey(ChildOf(path, name), options, filter, false) || matched;
    } else if (!valueName) {
        for (const std::u16string& name : subkeys) {
            const KeyPath child = ChildOf(path, name);
            // Without /s the subkeys are named but not opened for their values. In the classes
            // view each shows its hive.
            std::cout << ToUtf8(child.Full()) << Origin(child, nullptr) << "\n";
        }
        if (!subkeys.empty()) std::cout << "\n";
    }
    return matched;
}

// query /f: the key's matching values, then its subkeys whose names match (with /s, the whole
// tree below it). Returns the number of matches.
size_t SearchKey(const KeyPath& path, const Search& search, const TypeFilter& filter, bool recurse, bool top) {
    // A key that cannot be opened adds no matches; Query has already opened the top key, so this
    // concerns keys below it.
    Key key;
    if (!key.Open(path, KEY_READ)) return 0;
    std::vector<Value> found;
    for (const Value& v : Values(key.get()))
        if (filter.Accepts(v.type) &&
            ((search.names && search.Matches(v.name)) || (search.data && search.Matches(U16Data(v)))))
            found.push_back(v);
    // The key the search starts from is not tested by name. /t limits values only, so key names
    // match whatever types are given.
    const bool nameMatch = !top && search.keys && search.Matches(LastPart(path));
    // A key whose name and two of whose values match counts as three.
    size_t count = found.size() + (nameMatch ? 1 : 0);
    if (nameMatch || !found.empty()) {
        std::cout << ToUtf8(path.Full()) << Origin(path, nullptr) << "\n";
        for (const Value& v : found) std::cout << ValueLine(v) << Origin(path, &v.name) << "\n";
        if (!found.empty()) std::cout << "\n";
    }
    for (const std::u16string& name : Subkeys(key.get())) {
        const KeyPath child = ChildOf(path, name);
        if (recurse) {
            // With /s each child tests its own name in its own call; testing it here as well would
            // print and count it twice.
            count += SearchKey(child, search, filter, true, false);
        } else if (search.keys && search.Matches(name)) {
            std::cout << ToUtf8(child.Full()) << Origin(child, nullptr) << "\n";
            ++count;
        }
    }
    return count;
}

int Query(int argc, char** argv) {
    // The checks that follow run before anything is printed, so a syntax error leaves standard
    // output empty.
    const Options options = ParseOptions(argc, argv, " /v= /ve /s /f= /k /d /e /c /t= ");
    if (options.positional.size() != 1) Fail("Invalid syntax: vnreg query KEY [/v NAME | /ve] [/s] [/f DATA] ...");
    const KeyPath path = KeyArg(options.positional[0].c_str(), true);
    const TypeFilter filter = ParseTypeFilter(options.value("/t"));
    const std::optional<std::u16string> valueName = options.valueName();
    const bool searching = options.has("/f");
    if (!searching && (options.has("/k") || options.has("/d") || options.has("/e") || options.has("/c")))
        Fail("Invalid syntax: /k, /d, /e and /c go with /f.");
    if (searching && valueName) Fail("Invalid syntax: /f does not go with /v or /ve.");
    if (options.has("/k") && options.has("/d")) Fail("Invalid syntax: give one of /k, /d.");
    {
        // Reports a missing key or named value before the blank line is printed. An absent default
        // value passes, because QueryKey shows it as not set; with /s the value may still turn up
        // further down. The braces close the handle before the walk starts.
        Key key;
        if (!key.Open(path, KEY_READ)) Fail(kNotFound);
        if (valueName && !options.has("/s") && !valueName->empty() && !ReadValue(key.get(), *valueName))
            Fail(kNotFound);
    }
    std::cout << "\n";
    if (searching) {
        Search search;
        search.pattern = Arg(options.value("/f")->c_str());
        // An empty search text is taken as "*", so it lists everything.
        if (search.pattern.empty()) search.pattern = u"*";
        // With /k only keys stays true, with /d only data; neither leaves all three true.
        search.keys = !options.has("/d");
        search.names = !options.has("/k") && !options.has("/d");
        search.data = !options.has("/k");
        search.exact = options.has("/e");
        search.caseSensitive = options.has("/c");
        const size_t count = SearchKey(path, search, filter, options.has("/s"), true);
        // No match is not an error here: the count is 0 and the exit code still 0.
        std::cout << "End of search: " << count << " match(es) found." << std::endl;
        return 0;
    }
    if (!QueryKey(path, options, filter, true)) Fail(kNotFound);
    return 0;
}

// ---- add ----

DWORD ParseType(const std::string& text) {
    // Upper case on this side makes reg_dword and REG_DWORD equal. The text is kept as typed for
    // the message.
    std::string upper;
    for (char c : text) upper.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    static const std::pair<const char*, DWORD> types[] = {
        {"REG_SZ", REG_SZ},         {"REG_EXPAND_SZ", REG_EXPAND_SZ}, {"REG_MULTI_SZ", REG_MULTI_SZ},
        {"REG_DWORD", REG_DWORD},   {"REG_QWORD", REG_QWORD},         {"REG_BINARY", REG_BINARY},
        {"REG_NONE", REG_NONE},
    };
    for (const auto& [name, type] : types)
        if (upper == name) return type;
    Fail("Unsupported registry type: " + text +
         " (use REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY or REG_NONE).");
}

// A number of at most `bits` bits, decimal or 0x hexadecimal.
unsigned long long ParseNumber(const std::u16string& text, int bits, const char* typeName) {
    const std::string s = ToUtf8(Trim(text));
    // More than two characters are needed, so a bare "0x" is read as decimal and fails at the x.
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const std::string digits = hex ? s.substr(2) : s;
    // 64 bits are handled apart, since shifting a 64-bit number by 64 is undefined. For 32 bits
    // the result is 4294967295.
    const unsigned long long max = bits == 64 ? ~0ull : (1ull << bits) - 1;
    const auto bad = [&]() {
        Fail(std::string("Invalid ") + typeName + " data: " + s + " (a number from 0 to " + std::to_string(max) +
             ", or 0x...).");
    };
    // Limits the length to 8 or 16 hexadecimal digits, or to as many decimal digits as max has (10
    // for 32 bits). Hexadecimal input therefore cannot overflow and needs no test in the loop.
    // Leading zeros count towards the length.
    if (digits.empty() || digits.size() > (hex ? size_t(bits / 4) : std::to_string(max).size())) bad();
    unsigned long long n = 0;
    for (char c : digits) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (!(hex ? std::isxdigit(u) : std::isdigit(u))) bad();
        const unsigned d = unsigned(std::isdigit(u) ? u - '0' : std::tolower(u) - 'a' + 10);
        // Tests before multiplying, so n never wraps. For 32 bits with n = 429496729, the digit 5
        // gives (4294967295 - 5) / 10 = 429496729 and passes; the digit 6 gives 429496728 and
        // fails.
        if (!hex && n > (max - d) / 10) bad();
        n = n * (hex ? 16 : 10) + d;
    }
    return n;
}

// Blanks are trimmed at the ends only; one between digits fails the digit test. Empty text gives
// empty data, which is a valid value.
Bytes HexData(const std::u16string& text) {
    const std::string s = ToUtf8(Trim(text));
    if (s.size() % 2) Fail("Invalid binary data: " + s + " (an even number of hexadecimal digits).");
    Bytes data;
    for (size_t i = 0; i < s.size(); i += 2) {
        // Checked before std::stoi, which would otherwise accept a sign or a blank in the pair.
        // "0aFF" gives the bytes 0A and FF.
        const unsigned char hi = static_cast<unsigned char>(s[i]), lo = static_cast<unsigned char>(s[i + 1]);
        if (!std::isxdigit(hi) || !std::isxdigit(lo))
            Fail("Invalid binary data: " + s + " (an even number of hexadecimal digits).");
        data.push_back(BYTE(std::stoi(s.substr(i, 2), nullptr, 16)));
    }
    return data;
}

// REG_MULTI_SZ: the parts between separators (the two characters \0 unless /s names one), each
// with its terminator, and the list's own terminator.
Bytes MultiData(const std::u16string& text, const std::optional<std::string>& separator) {
    std::u16string sep = u"\\0";
    if (separator) {
        sep = Arg(separator->c_str());
        // Counts UTF-16 units, so a character that needs a surrogate pair is refused as well.
        if (sep.size() != 1) Fail("Invalid syntax: /s takes one character.");
    }
    std::vector<std::u16string> parts;
    // Empty text means an empty list, not a list with one empty string, so it gives just the
    // closing terminator.
    if (!text.empty()) {
        size_t start = 0;
        for (;;) {
            const size_t at = text.find(sep, start);
            // For the last part at is npos, and substr stops at the end of the text.
            parts.push_back(text.substr(start, at - start));
            if (at == std::u16string::npos) break;
            start = at + sep.size();
        }
    }
    // A trailing separator is the list's end; an empty part inside would end it early on reading.
    if (!parts.empty() && parts.back().empty()) parts.pop_back();
    Bytes data;
    for (const std::u16string& part : parts) {
        // The part removed above was the end of the text: a\0b\0 gives a and b, but a\0\0b still
        // has an empty part in the middle and fails here.
        if (part.empty()) Fail("Invalid REG_MULTI_SZ data: an empty string cannot be part of the list.");
        const Bytes bytes = TextData(part);
        data.insert(data.end(), bytes.begin(), bytes.end());
    }
    // Two zero bytes are one UTF-16 terminator. The list "a", "b" takes 4 + 4 + 2 = 10 bytes.
    data.push_back(0);
    data.push_back(0);
    return data;
}

Bytes NumberData(unsigned long long n, size_t size) {
    Bytes data(size);
    // Lowest byte first, as the registry stores numbers: 0x12345678 in 4 bytes becomes 78 56 34
    // 12. ShownData reads them back.
    for (size_t i = 0; i < size; ++i) data[i] = BYTE(n >> (8 * i));
    return data;
}

int Add(int argc, char** argv) {
    // All arguments are checked and the data built before the key is created, so a bad number or
    // type leaves no empty key behind.
    const Options options = ParseOptions(argc, argv, " /v= /ve /t= /d= /s= /f ");
    if (options.positional.size() != 1)
        Fail("Invalid syntax: vnreg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]");
    const KeyPath path = KeyArg(options.positional[0].c_str());
    if (path.sub.empty()) Fail("Invalid key name: a root key cannot be changed.");
    const DWORD type = options.has("/t") ? ParseType(*options.value("/t")) : REG_SZ;
    if (options.has("/s") && type != REG_MULTI_SZ) Fail("Invalid syntax: /s goes with REG_MULTI_SZ.");
    // Without /d the text is empty: fine for strings and binary data, but ParseNumber refuses it,
    // so the number types need /d.
    const std::u16string text = options.has("/d") ? Arg(options.value("/d")->c_str()) : std::u16string();
    Bytes data;
    switch (type) {
    case REG_DWORD: data = NumberData(ParseNumber(text, 32, "DWORD"), 4); break;
    case REG_QWORD: data = NumberData(ParseNumber(text, 64, "QWORD"), 8); break;
    case REG_BINARY:
    case REG_NONE: data = HexData(text); break;
    case REG_MULTI_SZ: data = MultiData(text, options.value("/s")); break;
    default: data = TextData(text);  // the terminator counts
    }
    // Without /v or /ve, data given goes to the default value; otherwise only the key is made.
    std::optional<std::u16string> name = options.valueName();
    // So "add KEY /t REG_SZ" writes an empty default value, while "add KEY" alone stops after
    // creating the key.
    if (!name && (options.has("/t") || options.has("/d"))) name = std::u16string();

    Key key;
    key.Create(path);
    if (name) {
        // ReadValue finds a value only in a key that was there before, so answering No leaves no
        // new key behind.
        if (!options.has("/f") && ReadValue(key.get(), *name) &&
            !Confirm("Value " + (name->empty() ? std::string("(Default)") : ToUtf8(*name)) + " exists, overwrite"))
            return Cancelled();
        const LSTATUS status =
            RegSetValueExW(key.get(), name->c_str(), 0, type, data.empty() ? nullptr : data.data(), DWORD(data.size()));
        CheckStatus(status, path.root);
        if (status != ERROR_SUCCESS) Fail("Cannot write the value (error " + std::to_string(status) + ").");
    }
    std::cout << kSuccess << std::endl;
    return 0;
}

// ---- delete ----

int Delete(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv, " /v= /ve /va /f ");
    if (options.positional.size() != 1) Fail("Invalid syntax: vnreg delete KEY [/v NAME | /ve | /va] [/f]");
    const KeyPath path = KeyArg(options.positional[0].c_str());
    // Without this check the last branch would hand RegDeleteTreeW a root with an empty subkey
    // name.
    if (path.sub.empty()) Fail("Invalid key name: a root key cannot be deleted.");
    Key key;
    // Opened with full access before the question, so a missing key or denied access is reported
    // without asking.
    if (!key.Open(path, KEY_ALL_ACCESS)) Fail(kNotFound);
    const bool force = options.has("/f");
    const std::optional<std::u16string> valueName = options.valueName();

    if (valueName) {
        // Looked up first, so the user is not asked about a value that does not exist.
        if (!ReadValue(key.get(), *valueName)) Fail(kNotFound);
        const std::string shown = valueName->empty() ? "(Default)" : ToUtf8(*valueName);
        if (!force && !Confirm("Delete the registry value " + shown)) return Cancelled();
        const LSTATUS status = RegDeleteValueW(key.get(), valueName->c_str());
        CheckStatus(status, path.root);
        if (status != ERROR_SUCCESS) Fail(kNotFound);
    } else if (options.has("/va")) {
        if (!force && !Confirm("Delete all values under the registry key " + ToUtf8(path.Full()))) return Cancelled();
        // Several deletions follow; a hive that cannot be written is refused before the first.
        CheckWritable(path.root);
        // Values has returned the whole list before the first deletion. Deleting while enumerating
        // would move later values to lower indexes and skip some.
        for (const Value& v : Values(key.get())) CheckStatus(RegDeleteValueW(key.get(), v.name.c_str()), path.root);
    } else {
        if (!force && !Confirm("Permanently delete the registry key " + ToUtf8(path.Full()))) return Cancelled();
        // Removes the key itself as well as its subkeys, starting from the root handle and the
        // path rather than from the open key.
        const LSTATUS status = RegDeleteTreeW(path.root, path.sub.c_str());
        CheckStatus(status, path.root);
        if (status != ERROR_SUCCESS) Fail("Cannot delete the key (error " + std::to_string(status) + ").");
    }
    std::cout << kSuccess << std::endl;
    return 0;
}

// ---- copy and compare ----

// A key's values and subkeys, read whole before anything is written (a copy into its own subtree
// would otherwise copy what it just wrote).
struct Subtree;
// The vector breaks the cycle between the two types: Tree can hold a Subtree that is not yet
// complete, and Subtree then holds a whole Tree.
struct Tree {
    std::vector<Value> values;
    std::vector<Subtree> subkeys;  // a pair would need Tree complete here (clang's libstdc++ check)
};
struct Subtree {
    std::u16string name;
    Tree tree;
};

Tree ReadTree(const KeyPath& path, bool recurse) {
    Key key;
    // Also applies to subkeys: one that has gone since it was listed stops the read, so the caller
    // never works with a partial tree.
    if (!key.Open(path, KEY_READ)) Fail(kNotFound);
    Tree tree;
    // Without recurse, subkeys stays empty and WriteTree then writes a single key.
    tree.values = Values(key.get());
    if (recurse)
        for (const std::u16string& name : Subkeys(key.get()))
            tree.subkeys.push_back(Subtree{name, ReadTree(ChildOf(path, name), true)});
    return tree;
}

// Merges into what is there: values of the same name are overwritten, others stay. The key is
// created even without values, so empty keys are copied too.
void WriteTree(const KeyPath& path, const Tree& tree) {
    Key key;
    key.Create(path);
    for (const Value& v : tree.values) {
        const LSTATUS status = RegSetValueExW(key.get(), v.name.c_str(), 0, v.type,
                                              v.data.empty() ? nullptr : v.data.data(), DWORD(v.data.size()));
        CheckStatus(status, path.root);
        if (status != ERROR_SUCCESS) Fail("Cannot write a value (error " + std::to_string(status) + ").");
    }
    // The parent is written before its children.
    for (const auto& [name, subtree] : tree.subkeys) WriteTree(ChildOf(path, name), subtree);
}

// Denied access or a damaged hive throws from Open, so false is not returned for those.
bool KeyExists(const KeyPath& path) {
    Key key;
    return key.Open(path, KEY_READ);
}

int Copy(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv, " /s /f ");
    if (options.positional.size() != 2) Fail("Invalid syntax: vnreg copy KEY1 KEY2 [/s] [/f]");
    const KeyPath from = KeyArg(options.positional[0].c_str());
    const KeyPath to = KeyArg(options.positional[1].c_str());
    if (to.sub.empty()) Fail("Invalid key name: a root key cannot be the destination.");
    // Letter case is ignored, as the registry does for key names: Software\A and software\a are
    // one key.
    if (from.root == to.root && SameNoCase(from.sub, to.sub)) Fail("The source and destination keys are the same.");
    // Reading comes before the question and the first write: a missing source fails at once, and
    // copying A into A\B with /s ends after the keys A had at the start.
    const Tree tree = ReadTree(from, options.has("/s"));
    if (!options.has("/f") && KeyExists(to) &&
        !Confirm("The key " + ToUtf8(to.Full()) + " exists. Copy into it, overwriting values of the same names"))
        return Cancelled();
    // The check comes after the question, so answering No does not touch the hive at all.
    CheckWritable(to.root);
    WriteTree(to, tree);
    std::cout << kSuccess << std::endl;
    return 0;
}

enum class Show { Differences, All, Same, Nothing };

struct Comparison {
    Show show = Show::Differences;
    bool different = false;
    // Records the difference even when show suppresses the line, so the exit code is right with
    // /on and /os too.
    void Line(bool same, const std::string& line) {
        if (!same) different = true;
        if (show == Show::All || (same ? show == Show::Same : show == Show::Differences)) std::cout << line << "\n";
    }
};

// Value names ignore letter case. The pointer leads into the caller's vector and holds only while
// that vector is unchanged.
const Value* FindValue(const std::vector<Value>& values, const std::u16string& name) {
    for (const Value& v : values)
        if (SameNoCase(v.name, name)) return &v;
    return nullptr;
}

// A null v makes a line for a key. ValueLine begins with four blanks, which separate the path from
// the value name.
std::string CompareLine(char mark, const KeyPath& path, const Value* v) {
    return std::string(1, mark) + " " + ToUtf8(path.Full()) + (v ? ValueLine(*v) : std::string());
}

// Walks a's values first, then those found only in b, and treats subkeys the same way. Results go
// to the shared Comparison, so one difference at any depth marks the whole run as different.
void CompareKeys(const KeyPath& a, const KeyPath& b, const std::optional<std::u16string>& only, bool recurse,
                 Comparison& result) {
    Key ka, kb;
    if (!ka.Open(a, KEY_READ) || !kb.Open(b, KEY_READ)) Fail(kNotFound);
    const std::vector<Value> va = Values(ka.get()), vb = Values(kb.get());
    const auto wanted = [&](const Value& v) { return !only || SameNoCase(v.name, *only); };
    for (const Value& v : va) {
        if (!wanted(v)) continue;
        const Value* other = FindValue(vb, v.name);
        // Types and bytes must both agree: the same text as REG_SZ and as REG_EXPAND_SZ is a
        // difference.
        const bool same = other && other->type == v.type && other->data == v.data;
        result.Line(same, CompareLine(same ? '=' : '<', a, &v));
        // A value that differs prints two lines, '<' with a's data and '>' with b's. The loop
        // after this one skips names that a has, so it is not reported again.
        if (other && !same) result.Line(false, CompareLine('>', b, other));
    }
    for (const Value& v : vb)
        if (wanted(v) && !FindValue(va, v.name)) result.Line(false, CompareLine('>', b, &v));
    if (only) {
        // When just one side has the value, the loops above have reported it; missing from both is
        // an error, not equality. A comparison of a named value ends here, without looking at
        // subkeys.
        if (!FindValue(va, *only) && !FindValue(vb, *only)) Fail(kNotFound);
        return;
    }
    const std::vector<std::u16string> sa = Subkeys(ka.get()), sb = Subkeys(kb.get());
    const auto has = [](const std::vector<std::u16string>& names, const std::u16string& name) {
        for (const std::u16string& n : names)
            if (SameNoCase(n, name)) return true;
        return false;
    };
    for (const std::u16string& name : sa) {
        if (!has(sb, name)) {
            result.Line(false, CompareLine('<', ChildOf(a, name), nullptr));
        } else if (recurse) {
            // A subkey on both sides gets no line of its own here; its values and subkeys speak
            // for it. Using a's spelling for b works because key names ignore letter case.
            CompareKeys(ChildOf(a, name), ChildOf(b, name), only, true, result);
        } else {
            // Without recursion only the names were compared, so '=' says nothing about what the
            // subkeys contain.
            result.Line(true, CompareLine('=', ChildOf(a, name), nullptr));
        }
    }
    for (const std::u16string& name : sb)
        if (!has(sa, name)) result.Line(false, CompareLine('>', ChildOf(b, name), nullptr));
}

int Compare(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv, " /v= /ve /s /oa /od /os /on ");
    if (options.positional.size() != 2)
        Fail("Invalid syntax: vnreg compare KEY1 KEY2 [/v NAME | /ve] [/s] [/oa | /od | /os | /on]");
    const KeyPath a = KeyArg(options.positional[0].c_str(), true);
    const KeyPath b = KeyArg(options.positional[1].c_str(), true);
    Comparison result;
    // Counted, because a second output switch would otherwise silently replace the first.
    int shows = 0;
    for (const auto& [flag, show] : {std::pair{"/oa", Show::All}, std::pair{"/od", Show::Differences},
                                     std::pair{"/os", Show::Same}, std::pair{"/on", Show::Nothing}})
        if (options.has(flag)) {
            result.show = show;
            ++shows;
        }
    if (shows > 1) Fail("Invalid syntax: give one of /oa, /od, /os, /on.");
    CompareKeys(a, b, options.valueName(), options.has("/s"), result);
    // The result line is printed in all modes, /on included.
    std::cout << "\nResult Compared: " << (result.different ? "Different" : "Identical") << "\n"
              << kSuccess << std::endl;
    return result.different ? 2 : 0;
}

// ---- .reg text ----

void ExportKey(const KeyPath& path, std::u16string& out) {
    // Appends to one text, each key before its subkeys. A key that cannot be read throws, and
    // since Export has not opened the file yet, no partial file appears.
    Key key;
    if (!key.Open(path, KEY_READ)) Fail(kNotFound);
    out += KeyLine(path);
    for (const Value& v : Values(key.get())) out += ExportLine(v) + u"\r\n";
    // The empty line separates this section from the next.
    out += u"\r\n";
    for (const std::u16string& name : Subkeys(key.get())) ExportKey(ChildOf(path, name), out);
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
    // The registry is read in full before the question and before the file is opened, as opening
    // truncates it: a failed read leaves an existing file as it was.
    ExportKey(path, text);
    if (!options.has("/y") && FileExists(file) && !Confirm("File " + file + " already exists. Overwrite"))
        return Cancelled();

    const std::string bytes = EncodeRegText(text);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Closed before the test because buffered data may reach the disk only now; a full disk then
    // shows in the stream's state.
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
    // Reads the bytes unchanged; binary mode matters because UTF-16 text must not have its line
    // ends converted.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // The whole file is checked, and every hive it names found writable, before the first write,
    // so a bad line or a hive this user may not change changes nothing.
    const std::vector<Section> sections = ParseRegText(file, bytes);
    for (const Section& section : sections) CheckHive(section.key.root);
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
        for (const Section& section : sections)
            if (section.key.root == root) {
                // Tested once per hive, however many sections name it.
                CheckWritable(root);
                break;
            }
    // Sections and their values are applied in file order, so a later line for the same name wins,
    // and a key removed by one section can be made anew by the next.
    for (const Section& section : sections) {
        if (section.remove) {
            // Just damage and denied access stop the import here; removing a key that is already
            // gone is no error. The same goes for removed values below.
            CheckStatus(RegDeleteTreeW(section.key.root, section.key.sub.c_str()), section.key.root);
            continue;
        }
        Key key;
        // Creates the key even when the section lists no values.
        key.Create(section.key);
        for (const ValueOp& op : section.values) {
            if (op.remove) {
                CheckStatus(RegDeleteValueW(key.get(), op.name.c_str()), section.key.root);
                continue;
            }
            const LSTATUS status = RegSetValueExW(key.get(), op.name.c_str(), 0, op.type,
                                                  op.data.empty() ? nullptr : op.data.data(), DWORD(op.data.size()));
            CheckStatus(status, section.key.root);
            if (status != ERROR_SUCCESS) Fail("Cannot write a value (error " + std::to_string(status) + ").");
        }
    }
    std::cout << kSuccess << std::endl;
    return 0;
}

// ---- help ----

const char kKeyHelp[] =
    "KEY starts with HKLM\\, HKCU\\, HKEY_LOCAL_MACHINE\\ or HKEY_CURRENT_USER\\ (or is the root itself).\n";
const char kQuoteHelp[] =
    "Quote /? in a shell (vnreg add \"/?\"): unquoted it is a file-name pattern and may be replaced by\n"
    "a one-letter name from the root folder. --help does the same.\n";

// main scans this table for "OPERATION /?" but dispatches by its own comparisons, so the names in
// both places have to agree.
const struct {
    const char* operation;
    const char* usage;
} kHelp[] = {
    {"query",
     "vnreg query KEY [/v NAME | /ve] [/s] [/f DATA [/k | /d] [/c] [/e]] [/t TYPES]\n\n"
     "  /v NAME  the named value only; /ve the default value\n"
     "  /s       every subkey too, each with its own block\n"
     "  /f DATA  search key names, value names and data for DATA (\"*\": everything)\n"
     "  /k       search key names only; /d search data only\n"
     "  /c       case-sensitive search; /e the whole text must match\n"
     "  /t TYPES only values of these types, e.g. /t REG_SZ,REG_DWORD\n"
     "HKCR\\ (HKEY_CLASSES_ROOT\\) is the user's classes over the machine's, each line naming its hive.\n"},
    {"add",
     "vnreg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n\n"
     "  /v NAME  the value to write; /ve the default value (without either, only the key is made,\n"
     "           unless /t or /d is given)\n"
     "  /t TYPE  REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY,\n"
     "           REG_NONE\n"
     "  /d DATA  text; a number for REG_DWORD and REG_QWORD (decimal or 0x...); hexadecimal digits\n"
     "           for REG_BINARY and REG_NONE; for REG_MULTI_SZ the strings separated by \\0\n"
     "  /s SEP   the one character that separates REG_MULTI_SZ strings instead of \\0\n"
     "  /f       overwrite an existing value without asking\n"},
    {"delete",
     "vnreg delete KEY [/v NAME | /ve | /va] [/f]\n\n"
     "  without a value switch the key with all its subkeys; /v NAME one value, /ve the default value,\n"
     "  /va every value of the key; /f deletes without asking\n"},
    {"copy",
     "vnreg copy KEY1 KEY2 [/s] [/f]\n\n"
     "  copies the values of KEY1 into KEY2 (created when missing); /s with every subkey;\n"
     "  /f copies into an existing KEY2 without asking\n"},
    {"compare",
     "vnreg compare KEY1 KEY2 [/v NAME | /ve] [/s] [/oa | /od | /os | /on]\n\n"
     "  compares the values (and subkey names) of two keys; /s every subkey too\n"
     "  output: /od the differences (default), /oa everything, /os what is the same, /on nothing\n"
     "  (= same, < only or different in KEY1, > in KEY2)\n"
     "  exit code: 0 the same, 2 different, 1 an error\n"},
    {"import",
     "vnreg import FILE\n\n"
     "  applies a .reg file (UTF-16LE with a byte-order mark, or UTF-8); nothing is written when a\n"
     "  line is malformed or a hive it names may not be changed\n"},
    {"export",
     "vnreg export KEY FILE [/y]\n\n"
     "  writes the key with its subkeys as a .reg file (UTF-16LE); /y overwrites FILE without asking\n"},
};

void Usage(std::ostream& out) {
    out << "Usage: vnreg [--registry DIR] OPERATION ...\n\n";
    // Prints the first line of each usage text; each entry therefore needs a line break for strchr
    // to find.
    for (const auto& h : kHelp) out << "  " << std::string(h.usage, std::strchr(h.usage, '\n')) << "\n";
    out << "\n" << kKeyHelp
        << "vnreg OPERATION /? shows an operation's switches.\n"
           "--registry DIR  use DIR for both hives (as VN_REGISTRY_DIR does; for tests and scripts)\n"
           "/reg:32 and /reg:64 are accepted and ignored: there is one registry view.\n"
           "--version       the version\n"
        << kQuoteHelp;
}

bool IsHelp(const char* arg) {
    const std::string a = Lower(arg);
    return a == "/?" || a == "-?" || a == "-h" || a == "--help";
}

}  // namespace

int main(int argc, char** argv) {
    // --registry DIR names the folder of both hives, as VN_REGISTRY_DIR does.
    std::vector<char*> args(argv, argv + argc);
    // Takes each --registry out of the list so that the operations do not see it as an operand. i
    // advances only when nothing was erased.
    for (size_t i = 1; i < args.size();) {
        const std::string a = args[i];
        if (a == "--registry" || a.rfind("--registry=", 0) == 0) {
            const bool joined = a != "--registry";
            if (!joined && i + 1 >= args.size()) {
                std::cerr << "ERROR: Invalid syntax: --registry needs a folder." << std::endl;
                return 1;
            }
            // A copy, so it stays valid when the arguments are erased below. The joined form drops
            // the 11 characters of "--registry=".
            const std::string dir = joined ? a.substr(11) : args[i + 1];
            if (dir.empty()) {
                std::cerr << "ERROR: Invalid syntax: --registry needs a folder." << std::endl;
                return 1;
            }
            // Has to come before the first registry call, which the operations make further down.
            setenv("VN_REGISTRY_DIR", dir.c_str(), 1);
            args.erase(args.begin() + long(i), args.begin() + long(i) + (joined ? 1 : 2));
        } else {
            ++i;
        }
    }
    argc = int(args.size());
    argv = args.data();
    if (argc < 2) {
        std::cerr << "ERROR: Invalid syntax." << std::endl;
        Usage(std::cerr);
        return 1;
    }
    const std::string command = Lower(argv[1]);
    if (IsHelp(argv[1])) {
        Usage(std::cout);
        return 0;
    }
    if (command == "--version") {
        std::cout << "vnreg " << VNREG_VERSION << std::endl;
        return 0;
    }
    // Runs before the dispatch, so asking for help never starts the operation.
    for (const auto& h : kHelp)
        if (command == h.operation)
            for (int i = 2; i < argc; ++i)
                if (IsHelp(argv[i])) {
                    std::cout << "Usage: " << h.usage << "\n" << kKeyHelp << kQuoteHelp;
                    return 0;
                }
    // Failures from any depth end here; Key destructors have closed their handles by then.
    try {
        if (command == "query") return Query(argc, argv);
        if (command == "add") return Add(argc, argv);
        if (command == "delete") return Delete(argc, argv);
        if (command == "copy") return Copy(argc, argv);
        if (command == "compare") return Compare(argc, argv);
        if (command == "import") return Import(argc, argv);
        if (command == "export") return Export(argc, argv);
        std::cerr << "ERROR: Invalid syntax: unknown operation " << argv[1] << " (vnreg --help shows the usage)."
                  << std::endl;
        return 1;
    } catch (const Failure& failure) {
        // Query may have printed part of its blocks before failing; flushing keeps that output
        // ahead of the error.
        std::cout << std::flush;
        std::cerr << "ERROR: " << failure.message << std::endl;
        return 1;
    }
}
