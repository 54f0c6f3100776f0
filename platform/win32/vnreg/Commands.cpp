// vnreg's operations on keys and values: query, add, delete, copy and compare.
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
#include "Access.h"
#include "Commands.h"
#include "Options.h"

namespace vnreg {

// ---- query ----

std::string TypeName(DWORD type)
{
    switch (type) {
    case REG_NONE:
        return "REG_NONE";
    case REG_SZ:
        return "REG_SZ";
    case REG_EXPAND_SZ:
        return "REG_EXPAND_SZ";
    case REG_BINARY:
        return "REG_BINARY";
    case REG_DWORD:
        return "REG_DWORD";
    case REG_MULTI_SZ:
        return "REG_MULTI_SZ";
    case REG_QWORD:
        return "REG_QWORD";
    default:
        return "0x" + std::to_string(type);
    }
}

std::string ShownData(const Value& v)
{
    char buffer[32];
    if (v.type == REG_SZ || v.type == REG_EXPAND_SZ)
        return toUtf8(DataText(v.data));
    // A REG_DWORD that is not exactly 4 bytes long falls through to the plain hexadecimal at the
    // end, so odd data is still shown byte by byte.
    if (v.type == REG_DWORD && v.data.size() == 4) {
        DWORD d = 0;
        // Copied rather than cast, because a byte buffer need not be aligned for a DWORD.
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
        // Each character is built from two bytes, low byte first. The bound i + 1 leaves out a
        // stray last byte when the length is odd.
        for (size_t i = 0; i + 1 < v.data.size(); i += 2) {
            const char16_t c = char16_t(v.data[i] | (v.data[i + 1] << 8));
            all += c == 0 ? std::u16string(u"\\0") : std::u16string(1, c);
        }
        // The strings a and b are stored with a null each and one more for the list, which reads
        // a\0b\0\0 at this point. Cutting the end leaves a\0b, the form that MultiData takes by
        // default.
        while (all.size() >= 2 && all.compare(all.size() - 2, 2, u"\\0") == 0)
            all.resize(all.size() - 2);
        return toUtf8(all);
    }
    std::string hex;
    for (BYTE b : v.data) {
        // Two digits for each byte keep the leading zero, so the bytes 10 and 5 show as 0A05,
        // which HexData can read back.
        std::snprintf(buffer, sizeof buffer, "%02X", b);
        hex += buffer;
    }
    return hex;
}

// The unnamed value has an empty name and is shown as (Default). The leading spaces also part the
// value from the key path in CompareLine.
std::string ValueLine(const Value& v)
{
    const std::string name = v.name.empty() ? "(Default)" : toUtf8(v.name);
    return "    " + name + "    " + TypeName(v.type) + "    " + ShownData(v);
}

// In the merged classes view, which hive a value (or, without a name, a key) comes from: the
// user's registration wins over the machine's.
std::string Origin(const KeyPath& path, const std::u16string* valueName)
{
    if (path.root != HKEY_CLASSES_ROOT)
        return "";
    // The user's own classes live under Software\Classes, so for HKEY_CLASSES_ROOT\.txt the key
    // tried is HKEY_CURRENT_USER\Software\Classes\.txt.
    KeyPath user{HKEY_CURRENT_USER, u"HKEY_CURRENT_USER", u"Software\\Classes"};
    if (!path.sub.empty())
        user.sub += u"\\" + path.sub;
    Key key;
    // For a value the user's key alone is not enough: if that key lacks the value, the machine's
    // value shows through in the merged view.
    const bool fromUser = key.Open(user, KEY_READ) && (!valueName || ReadValue(key, *valueName));
    return fromUser ? "    (from HKEY_CURRENT_USER)" : "    (from HKEY_LOCAL_MACHINE)";
}

// The /t filter of query: the types listed (comma-separated), or every type.
struct TypeFilter {
    std::vector<DWORD> types;
    bool Accepts(DWORD type) const
    {
        return types.empty() || std::find(types.begin(), types.end(), type) != types.end();
    }
};

// Declared ahead of its definition among the functions of add, because the /t filter reads the
// same type names.
DWORD ParseType(const std::string& text);

TypeFilter ParseTypeFilter(const std::optional<std::string>& text)
{
    TypeFilter filter;
    if (!text)
        return filter;
    size_t start = 0;
    for (;;) {
        const size_t comma = text->find(',', start);
        // For "REG_SZ,REG_DWORD" the comma at 6 ends the first name and the next starts at 7. At
        // the last name comma is npos, and substr limits the huge count to the end of the text. An
        // empty item reaches ParseType as empty text and is refused there.
        filter.types.push_back(ParseType(text->substr(start, comma - start)));
        if (comma == std::string::npos)
            return filter;
        start = comma + 1;
    }
}

// What query /f looks for: in key names, value names and data (or only keys with /k, only data
// with /d); a part of the text unless /e, ignoring case unless /c. "*" matches everything.
struct Search {
    std::u16string pattern;
    // These three choose where to look and are independent of how the text is compared; Query sets
    // them from /k and /d.
    bool keys = true, names = true, data = true;
    bool exact = false, caseSensitive = false;

    bool Matches(const std::u16string& text) const
    {
        // Only a pattern that is just a star is special; inside a longer pattern the star is an
        // ordinary character.
        if (pattern == u"*")
            return true;
        if (caseSensitive)
            return exact ? text == pattern : text.find(pattern) != std::u16string::npos;
        // Both sides are folded, so the spelling of the pattern does not matter either.
        const std::u16string a = Upper(text), b = Upper(pattern);
        return exact ? a == b : a.find(b) != std::u16string::npos;
    }
    // Folds the letters a to z only; other characters, accented letters among them, are compared
    // as they stand.
    static std::u16string Upper(const std::u16string& text)
    {
        std::u16string upper = text;
        for (char16_t& c : upper)
            if (c >= u'a' && c <= u'z')
                c = char16_t(c - u'a' + u'A');
        return upper;
    }
};

// Data as query shows it, which is what /f searches.
std::u16string U16Data(const Value& v)
{
    // A REG_DWORD of 31 is shown as 0x1f, so a search for 1f finds it and one for 31 does not.
    return toUtf16(ShownData(v));
}

// The name of the key itself: Classes for Software\Classes, the whole text when there is no
// backslash, and empty text for a root key.
std::u16string LastPart(const KeyPath& path)
{
    const size_t slash = path.sub.rfind(u'\\');
    return slash == std::u16string::npos ? path.sub : path.sub.substr(slash + 1);
}

// Prints each key's block (the matching value only, when one is named), the tree below it too
// with /s, depth first, as it goes; true when something matched.
bool QueryKey(const KeyPath& top, const Options& options, const TypeFilter& filter)
{
    const std::optional<std::u16string> valueName = options.valueName();
    const bool recurse = options.has("/s");
    bool matched = false;
    WalkDepthFirst(top, [&](const KeyPath& path, const Key& key, bool isTop) {
        // With a value named, a key that lacks it, or holds it with a type the filter refuses,
        // prints nothing and the walk goes on.
        if (valueName) {
            std::optional<Value> value = ReadValue(key, *valueName);
            if (value && filter.Accepts(value->type)) {
                std::cout << toUtf8(path.Full()) << "\n" << ValueLine(*value) << Origin(path, &value->name) << "\n\n";
                matched = true;
            } else if (!value && isTop && valueName->empty() && !recurse) {
                // The platform shows an unset default value rather than failing.
                std::cout << toUtf8(path.Full()) << "\n    (Default)    REG_SZ    (value not set)\n\n";
                matched = true;
            }
        } else {
            std::cout << toUtf8(path.Full()) << "\n";
            for (const Value& v : Values(key))
                if (filter.Accepts(v.type))
                    std::cout << ValueLine(v) << Origin(path, &v.name) << "\n";
            std::cout << "\n";
            // Listing the key counts as a match even when the filter leaves none of its values.
            matched = true;
        }
        std::vector<std::u16string> subkeys = Subkeys(key);
        if (recurse)
            return subkeys;
        // Without /s the subkeys are only named here and not opened for a listing; with /s each
        // gets its own block when the walk reaches it.
        if (!valueName) {
            for (const std::u16string& name : subkeys) {
                const KeyPath child = ChildOf(path, name);
                std::cout << toUtf8(child.Full()) << Origin(child, nullptr) << "\n";
            }
            if (!subkeys.empty())
                std::cout << "\n";
        }
        // An empty list gives the walk nothing to go on with, so it ends at the top key.
        return std::vector<std::u16string>();
    });
    return matched;
}

// query /f: each key's matching values, then its subkeys whose names match (with /s, the whole
// tree below it, depth first). Returns the number of matches.
size_t SearchKey(const KeyPath& top, const Search& search, const TypeFilter& filter, bool recurse)
{
    size_t count = 0;
    WalkDepthFirst(top, [&](const KeyPath& path, const Key& key, bool isTop) {
        // Collected before printing, because the key's path goes above its values and is printed
        // only when something matches.
        std::vector<Value> found;
        for (const Value& v : Values(key))
            if (filter.Accepts(v.type) &&
                ((search.names && search.Matches(v.name)) || (search.data && search.Matches(U16Data(v)))))
                found.push_back(v);
        // The key where the search starts does not count by its own name. With /s the keys below
        // are tested here, each on its own visit.
        const bool nameMatch = !isTop && search.keys && search.Matches(LastPart(path));
        // A key whose name matches and which holds two matching values adds 3.
        count += found.size() + (nameMatch ? 1 : 0);
        if (nameMatch || !found.empty()) {
            std::cout << toUtf8(path.Full()) << Origin(path, nullptr) << "\n";
            for (const Value& v : found)
                std::cout << ValueLine(v) << Origin(path, &v.name) << "\n";
            if (!found.empty())
                std::cout << "\n";
        }
        std::vector<std::u16string> subkeys = Subkeys(key);
        // Leaves before the loop below, which would otherwise count each matching subkey once here
        // and again on its own visit.
        if (recurse)
            return subkeys;
        for (const std::u16string& name : subkeys) {
            if (search.keys && search.Matches(name)) {
                const KeyPath child = ChildOf(path, name);
                std::cout << toUtf8(child.Full()) << Origin(child, nullptr) << "\n";
                ++count;
            }
        }
        return std::vector<std::u16string>();
    });
    return count;
}

// Refuses options that do not go together, makes sure that the key is there, then hands over to
// SearchKey or QueryKey. A search that finds nothing still returns 0, while a plain query that
// shows nothing fails as not found.
int Query(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv, "query");
    if (options.positional.size() != 1)
        Fail("Invalid syntax: vnreg query KEY [/v NAME | /ve] [/s] [/f DATA] ...");
    const KeyPath path = KeyArg(options.positional[0].c_str(), true);
    const TypeFilter filter = ParseTypeFilter(options.value("/t"));
    const std::optional<std::u16string> valueName = options.valueName();
    const bool searching = options.has("/f");
    if (!searching && (options.has("/k") || options.has("/d") || options.has("/e") || options.has("/c")))
        Fail("Invalid syntax: /k, /d, /e and /c go with /f.");
    if (searching && valueName)
        Fail("Invalid syntax: /f does not go with /v or /ve.");
    if (options.has("/k") && options.has("/d"))
        Fail("Invalid syntax: give one of /k, /d.");
    {
        // Tried in a scope of its own, so the handle is closed before the walk opens the key
        // again, and a missing key fails before any output.
        Key key;
        if (!key.Open(path, KEY_READ))
            Fail(kNotFound);
        // With /s the value may lie in a deeper key, and an unset default value is something
        // QueryKey can show, so neither case fails here.
        if (valueName && !options.has("/s") && !valueName->empty() && !ReadValue(key, *valueName))
            Fail(kNotFound);
    }
    std::cout << "\n";
    if (searching) {
        Search search;
        search.pattern = Arg(options.value("/f")->c_str());
        // Empty search text is turned into the star and so matches everything.
        if (search.pattern.empty())
            search.pattern.push_back(u'*');  // GCC 12 -Wrestrict false positive on = u"*"
        // With /k only key names are searched, with /d only data, and with neither all three
        // places.
        search.keys = !options.has("/d");
        search.names = !options.has("/k") && !options.has("/d");
        search.data = !options.has("/k");
        search.exact = options.has("/e");
        search.caseSensitive = options.has("/c");
        const size_t count = SearchKey(path, search, filter, options.has("/s"));
        std::cout << "End of search: " << count << " match(es) found." << std::endl;
        return 0;
    }
    // Reached, for example, when the named value exists but /t leaves out its type.
    if (!QueryKey(path, options, filter))
        Fail(kNotFound);
    return 0;
}

// ---- add ----

DWORD ParseType(const std::string& text)
{
    std::string upper;
    // Type names are taken in either case, so reg_sz works. The cast matters because toupper is
    // undefined for negative char values.
    for (char c : text)
        upper.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    static const std::pair<const char*, DWORD> types[] = {
        {"REG_SZ", REG_SZ},       {"REG_EXPAND_SZ", REG_EXPAND_SZ}, {"REG_MULTI_SZ", REG_MULTI_SZ},
        {"REG_DWORD", REG_DWORD}, {"REG_QWORD", REG_QWORD},         {"REG_BINARY", REG_BINARY},
        {"REG_NONE", REG_NONE},
    };
    for (const auto& [name, type] : types)
        if (upper == name)
            return type;
    Fail("Unsupported registry type: " + text +
         " (use REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY or REG_NONE).");
}

// A number of at most `bits` bits, decimal or 0x hexadecimal.
unsigned long long ParseNumber(const std::u16string& text, int bits, const char* typeName)
{
    const std::string s = toUtf8(Trim(text));
    // More than two characters are required, so a bare "0x" is read as decimal and refused at the
    // x.
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const std::string digits = hex ? s.substr(2) : s;
    // Shifting a 64-bit number by 64 is undefined, so that width gets its maximum from ~0ull; 32
    // bits give 4294967295.
    const unsigned long long max = bits == 64 ? ~0ull : (1ull << bits) - 1;
    const auto bad = [&]() {
        Fail(std::string("Invalid ") + typeName + " data: " + s + " (a number from 0 to " + std::to_string(max) +
             ", or 0x...).");
    };
    // At most 8 hexadecimal digits for 32 bits and 16 for 64, so the hexadecimal sum below cannot
    // overflow. Leading zeros count toward the limit.
    if (digits.empty() || digits.size() > (hex ? size_t(bits / 4) : std::to_string(max).size()))
        bad();
    unsigned long long n = 0;
    for (char c : digits) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (!(hex ? std::isxdigit(u) : std::isdigit(u)))
            bad();
        // For the letter f this is 102 - 97 + 10 = 15.
        const unsigned d = unsigned(std::isdigit(u) ? u - '0' : std::tolower(u) - 'a' + 10);
        // Tests before multiplying, so n never wraps. For 4294967296 in 32 bits, n is 429496729
        // when the last digit 6 comes, and (4294967295 - 6) / 10 is 429496728, so it is refused;
        // with a last digit of 5 the quotient is 429496729 and the number passes.
        if (!hex && n > (max - d) / 10)
            bad();
        n = n * (hex ? 16 : 10) + d;
    }
    return n;
}

Bytes HexData(const std::u16string& text)
{
    const std::string s = toUtf8(Trim(text));
    // Two digits make one byte. Empty text passes this test and gives empty data.
    if (s.size() % 2)
        Fail("Invalid binary data: " + s + " (an even number of hexadecimal digits).");
    Bytes data;
    for (size_t i = 0; i < s.size(); i += 2) {
        // Both digits are tested before stoi, which would stop at a bad second character and take
        // "1g" as 1.
        const unsigned char hi = static_cast<unsigned char>(s[i]), lo = static_cast<unsigned char>(s[i + 1]);
        if (!std::isxdigit(hi) || !std::isxdigit(lo))
            Fail("Invalid binary data: " + s + " (an even number of hexadecimal digits).");
        data.push_back(BYTE(std::stoi(s.substr(i, 2), nullptr, 16)));
    }
    return data;
}

// REG_MULTI_SZ: the parts between separators (the two characters \0 unless /s names one), each
// with its terminator, and the list's own terminator.
Bytes MultiData(const std::u16string& text, const std::optional<std::string>& separator)
{
    std::u16string sep = u"\\0";
    if (separator) {
        sep = Arg(separator->c_str());
        // The size counts UTF-16 units, so a character stored as a surrogate pair is refused as
        // well.
        if (sep.size() != 1)
            Fail("Invalid syntax: /s takes one character.");
    }
    std::vector<std::u16string> parts;
    if (!text.empty()) {
        size_t start = 0;
        for (;;) {
            const size_t at = text.find(sep, start);
            // For a\0b the separator is found at 1, which gives a, and the next part starts at 3.
            // When no separator is left, substr takes the rest of the text.
            parts.push_back(text.substr(start, at - start));
            if (at == std::u16string::npos)
                break;
            start = at + sep.size();
        }
    }
    // A trailing separator is the list's end; an empty part inside would end it early on reading.
    if (!parts.empty() && parts.back().empty())
        parts.pop_back();
    Bytes data;
    for (const std::u16string& part : parts) {
        // Both a\0\0b and a\0\0 end here, since only one empty part at the end is taken off above.
        if (part.empty())
            Fail("Invalid REG_MULTI_SZ data: an empty string cannot be part of the list.");
        const Bytes bytes = TextData(part);
        data.insert(data.end(), bytes.begin(), bytes.end());
    }
    // The list's terminator is one UTF-16 null, hence two zero bytes; for an empty list these are
    // the whole data.
    data.push_back(0);
    data.push_back(0);
    return data;
}

Bytes NumberData(unsigned long long n, size_t size)
{
    Bytes data(size);
    // The lowest byte comes first whatever the machine's own order: 0x12345678 in 4 bytes becomes
    // 78 56 34 12.
    for (size_t i = 0; i < size; ++i)
        data[i] = BYTE(n >> (8 * i));
    return data;
}

// Type, text and number are worked out in full before the key is created, so input that is refused
// leaves the registry as it was.
int Add(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv, "add");
    if (options.positional.size() != 1)
        Fail("Invalid syntax: vnreg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]");
    const KeyPath path = KeyArg(options.positional[0].c_str());
    // An empty sub means that the argument named a root key alone.
    if (path.sub.empty())
        Fail("Invalid key name: a root key cannot be changed.");
    const DWORD type = options.has("/t") ? ParseType(*options.value("/t")) : REG_SZ;
    // Here /s names the separator of a list, while in query, copy and compare it asks for the
    // whole subtree.
    if (options.has("/s") && type != REG_MULTI_SZ)
        Fail("Invalid syntax: /s goes with REG_MULTI_SZ.");
    // A missing /d is read as empty text: a string type then stores an empty string and REG_BINARY
    // no bytes, but REG_DWORD and REG_QWORD fail in ParseNumber, which wants at least one digit.
    const std::u16string text = options.has("/d") ? Arg(options.value("/d")->c_str()) : std::u16string();
    Bytes data;
    switch (type) {
    case REG_DWORD:
        data = NumberData(ParseNumber(text, 32, "DWORD"), 4);
        break;
    case REG_QWORD:
        data = NumberData(ParseNumber(text, 64, "QWORD"), 8);
        break;
    case REG_BINARY:
    case REG_NONE:
        data = HexData(text);
        break;
    case REG_MULTI_SZ:
        data = MultiData(text, options.value("/s"));
        break;
    default:
        data = TextData(text);  // the terminator counts
    }
    // Without /v or /ve, data given goes to the default value; otherwise only the key is made.
    std::optional<std::u16string> name = options.valueName();
    // The empty name is the default value, unlike a name that is not set, which leaves the values
    // alone.
    if (!name && (options.has("/t") || options.has("/d")))
        name = std::u16string();

    Key key;
    // Creating a key that exists just opens it, and parents that are lacking are made along the
    // way.
    key.Create(path);
    if (name) {
        // The question comes only when the value exists, hence in a key that was there before, so
        // declining leaves nothing new behind. With /f the old value is not even read.
        if (!options.has("/f") && ReadValue(key, *name) &&
            !Confirm("Value " + (name->empty() ? std::string("(Default)") : toUtf8(*name)) + " exists, overwrite"))
            return Cancelled();
        const LSTATUS status =
            RegSetValueExW(key.get(), name->c_str(), 0, type, data.empty() ? nullptr : data.data(), DWORD(data.size()));
        if (status != ERROR_SUCCESS)
            FailStatus("Cannot write the value", status, path.root);
    }
    std::cout << kSuccess << std::endl;
    return 0;
}

// ---- delete ----

int Delete(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv, "delete");
    if (options.positional.size() != 1)
        Fail("Invalid syntax: vnreg delete KEY [/v NAME | /ve | /va] [/f]");
    const KeyPath path = KeyArg(options.positional[0].c_str());
    // Without this test the last branch would be asked to delete everything under the root.
    if (path.sub.empty())
        Fail("Invalid key name: a root key cannot be deleted.");
    Key key;
    // Opened with full access at the start, so a missing key or denied access is reported before
    // any question is asked.
    if (!key.Open(path, KEY_ALL_ACCESS))
        Fail(kNotFound);
    const bool force = options.has("/f");
    const std::optional<std::u16string> valueName = options.valueName();

    if (valueName) {
        // Looked up before asking, so nobody is made to confirm the removal of a value that is not
        // there.
        if (!ReadValue(key, *valueName))
            Fail(kNotFound);
        const std::string shown = valueName->empty() ? "(Default)" : toUtf8(*valueName);
        if (!force && !Confirm("Delete the registry value " + shown))
            return Cancelled();
        const LSTATUS status = RegDeleteValueW(key.get(), valueName->c_str());
        CheckStatus(status, path.root);
        if (status != ERROR_SUCCESS)
            Fail(kNotFound);
    } else if (options.has("/va")) {
        if (!force && !Confirm("Delete all values under the registry key " + toUtf8(path.Full())))
            return Cancelled();
        // The values go one by one and outside a transaction, so a refusal has to come before the
        // first of them.
        CheckWritable(path.root);
        // Values returns a finished list before the first deletion. Deleting during the
        // enumeration would shift the later indexes and skip values.
        for (const Value& v : Values(key))
            CheckStatus(RegDeleteValueW(key.get(), v.name.c_str()), path.root);
    } else {
        if (!force && !Confirm("Permanently delete the registry key " + toUtf8(path.Full())))
            return Cancelled();
        // Takes the key's values and its whole subtree with it, which is why the question says
        // "permanently".
        const LSTATUS status = RegDeleteTreeW(path.root, path.sub.c_str());
        if (status != ERROR_SUCCESS)
            FailStatus("Cannot delete the key", status, path.root);
    }
    std::cout << kSuccess << std::endl;
    return 0;
}

// ---- copy and compare ----

// A key's values and its subtree's, read whole before anything is written (a copy into its own
// subtree would otherwise copy what it just wrote): each key by its path below the top, parents
// before children.
struct TreeKey {
    std::u16string below;  // empty for the top key
    std::vector<Value> values;
};
using Tree = std::vector<TreeKey>;

// Empty text stands for the top key itself; a longer path such as A\B is joined to it in one step.
KeyPath Below(const KeyPath& top, const std::u16string& below)
{
    return below.empty() ? top : ChildOf(top, below);
}

Tree ReadTree(const KeyPath& top, bool recurse)
{
    Tree tree;
    // Paths are kept relative to the top, starting with the empty one, so that WriteTree can set
    // the same tree under another key.
    std::vector<std::u16string> pending{std::u16string()};
    while (!pending.empty()) {
        std::u16string below = std::move(pending.back());
        pending.pop_back();
        Key key;
        // A missing top key ends the operation, but a subkey deleted since it was listed is passed
        // over.
        if (!key.Open(Below(top, below), KEY_READ)) {
            if (below.empty())
                Fail(kNotFound);
            continue;
        }
        if (recurse) {
            const std::vector<std::u16string> subkeys = Subkeys(key);
            // The stack gives back the last entry first, so names are pushed in reverse. With
            // subkeys A (holding X) and B, the order is the top, A, A\X, B.
            for (auto it = subkeys.rbegin(); it != subkeys.rend(); ++it)
                pending.push_back(below.empty() ? *it : below + u"\\" + *it);
        }
        // The path is moved away here, so this has to stay its last use in the loop.
        tree.push_back({std::move(below), Values(key)});
    }
    return tree;
}

// In one transaction: a copy that fails half-way writes nothing.
void WriteTree(const KeyPath& top, const Tree& tree)
{
    Transaction transaction;
    for (const TreeKey& node : tree) {
        const KeyPath path = Below(top, node.below);
        Key key;
        // A destination key that exists is opened, not replaced, so the copy merges into it:
        // values with other names stay as they are.
        key.Create(path, transaction.get());
        for (const Value& v : node.values) {
            const LSTATUS status = RegSetValueExW(key.get(), v.name.c_str(), 0, v.type,
                                                  v.data.empty() ? nullptr : v.data.data(), DWORD(v.data.size()));
            if (status != ERROR_SUCCESS)
                FailStatus("Cannot write a value", status, path.root);
        }
    }
    // Has to follow the last write, since leaving the function before it drops all of them.
    transaction.Commit(top.root);
}

// The handle is closed again on return. A damaged or locked hive ends the operation here instead
// of looking like an absent key.
bool KeyExists(const KeyPath& path)
{
    Key key;
    return key.Open(path, KEY_READ);
}

int Copy(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv, "copy");
    if (options.positional.size() != 2)
        Fail("Invalid syntax: vnreg copy KEY1 KEY2 [/s] [/f]");
    const KeyPath from = KeyArg(options.positional[0].c_str());
    const KeyPath to = KeyArg(options.positional[1].c_str());
    if (to.sub.empty())
        Fail("Invalid key name: a root key cannot be the destination.");
    // Key names ignore case, so Software\App and software\app are one key.
    if (from.root == to.root && SameNoCase(from.sub, to.sub))
        Fail("The source and destination keys are the same.");
    // Read before the question, so a missing source fails first. Without /s the tree holds just
    // the top key and its values.
    const Tree tree = ReadTree(from, options.has("/s"));
    if (!options.has("/f") && KeyExists(to) &&
        !Confirm("The key " + toUtf8(to.Full()) + " exists. Copy into it, overwriting values of the same names"))
        return Cancelled();
    // Comes after the question, so a declined copy does not open the destination for writing.
    CheckWritable(to.root);
    WriteTree(to, tree);
    std::cout << kSuccess << std::endl;
    return 0;
}

// Chooses which lines are printed; it has no bearing on the verdict.
enum class Show { Differences, All, Same, Nothing };

// Carries the choice of output and the verdict through the whole walk, so one object has to serve
// for all pairs of keys.
struct Comparison {
    Show show = Show::Differences;
    bool different = false;
    void Line(bool same, const std::string& line)
    {
        // Recorded before the choice of output, so a difference counts even when its line is not
        // printed, as with /on.
        if (!same)
            different = true;
        // An equal line is printed under All or Same and a differing one under All or Differences;
        // Nothing fits neither.
        if (show == Show::All || (same ? show == Show::Same : show == Show::Differences))
            std::cout << line << "\n";
    }
};

// The result points into the vector, which must outlive it and stay unchanged; it is null when no
// name fits.
const Value* FindValue(const std::vector<Value>& values, const std::u16string& name)
{
    for (const Value& v : values)
        if (SameNoCase(v.name, name))
            return &v;
    return nullptr;
}

// The mark is = for what agrees, < for the first key's side and > for the second's. A null v makes
// the line about the key itself, showing its path alone.
std::string CompareLine(char mark, const KeyPath& path, const Value* v)
{
    return std::string(1, mark) + " " + toUtf8(path.Full()) + (v ? ValueLine(*v) : std::string());
}

// Ignores case as the registry does, so a subkey spelled App in one tree and app in the other
// counts as common to both.
bool HasName(const std::vector<std::u16string>& names, const std::u16string& name)
{
    for (const std::u16string& n : names)
        if (SameNoCase(n, name))
            return true;
    return false;
}

// Compares the values of a pair of keys; returns the pair's subkey names when the walk goes on
// below it.
std::optional<std::pair<std::vector<std::u16string>, std::vector<std::u16string>>> CompareValues(
    const KeyPath& a, const KeyPath& b, const std::optional<std::u16string>& only, Comparison& result)
{
    Key ka, kb;
    if (!ka.Open(a, KEY_READ) || !kb.Open(b, KEY_READ))
        Fail(kNotFound);
    // Both lists live to the end of the function, because the lookups below return pointers into
    // them.
    const std::vector<Value> va = Values(ka), vb = Values(kb);
    const auto wanted = [&](const Value& v) { return !only || SameNoCase(v.name, *only); };
    for (const Value& v : va) {
        if (!wanted(v))
            continue;
        const Value* other = FindValue(vb, v.name);
        // Type and bytes must both agree, so the same text stored as REG_SZ and as REG_EXPAND_SZ
        // differs.
        const bool same = other && other->type == v.type && other->data == v.data;
        result.Line(same, CompareLine(same ? '=' : '<', a, &v));
        // A value that differs gives two lines, the first key's and then the second's; one that
        // the second key lacks gives only the first.
        if (other && !same)
            result.Line(false, CompareLine('>', b, other));
    }
    // Values present in both keys were dealt with above, so this pass adds just those that the
    // first key lacks.
    for (const Value& v : vb)
        if (wanted(v) && !FindValue(va, v.name))
            result.Line(false, CompareLine('>', b, &v));
    if (only) {
        // A named value that neither key holds is an error rather than equality; held by one of
        // them, it is a difference.
        if (!FindValue(va, *only) && !FindValue(vb, *only))
            Fail(kNotFound);
        // The empty result keeps CompareKeys from going deeper, so a named value is compared in
        // the given pair of keys only, even with /s.
        return std::nullopt;
    }
    return std::pair{Subkeys(ka), Subkeys(kb)};
}

// Depth first, with its own stack: a pair's subkeys are compared, and with /s walked, in the
// order of the first key's names, then the second's names that the first lacks.
void CompareKeys(const KeyPath& a, const KeyPath& b, const std::optional<std::u16string>& only, bool recurse,
                 Comparison& result)
{
    // A pair under way: the subkey names of both sides and, in next, the place in sa where the
    // loop goes on once the deeper pairs are done.
    struct Pair {
        KeyPath a, b;
        std::vector<std::u16string> sa, sb;
        size_t next = 0;
    };
    std::vector<Pair> stack;
    // Compares the values at once, and pushes the pair only when CompareValues returns names to
    // walk.
    const auto enter = [&](const KeyPath& ka, const KeyPath& kb) {
        if (auto names = CompareValues(ka, kb, only, result))
            stack.push_back({ka, kb, std::move(names->first), std::move(names->second)});
    };
    enter(a, b);
    while (!stack.empty()) {
        Pair& top = stack.back();
        if (top.next < top.sa.size()) {
            // Advanced before enter is called: its push_back can move the stack's elements, after
            // which top and name may no longer be used. The loop then takes them afresh.
            const std::u16string& name = top.sa[top.next++];
            const KeyPath childA = ChildOf(top.a, name);
            // A subkey missing on the second side gives one line, without its subtree. A common
            // one is compared in its turn with /s; without /s it is marked = by its name alone,
            // and its contents are not looked at.
            if (!HasName(top.sb, name))
                result.Line(false, CompareLine('<', childA, nullptr));
            else if (recurse)
                enter(childA, ChildOf(top.b, name));  // may move top
            else
                result.Line(true, CompareLine('=', childA, nullptr));
            continue;
        }
        // Reached once all the first key's names are used up, so these lines come after those of
        // the deeper pairs.
        for (const std::u16string& name : top.sb)
            if (!HasName(top.sa, name))
                result.Line(false, CompareLine('>', ChildOf(top.b, name), nullptr));
        stack.pop_back();
    }
}

int Compare(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv, "compare");
    if (options.positional.size() != 2)
        Fail("Invalid syntax: vnreg compare KEY1 KEY2 [/v NAME | /ve] [/s] [/oa | /od | /os | /on]");
    const KeyPath a = KeyArg(options.positional[0].c_str(), true);
    const KeyPath b = KeyArg(options.positional[1].c_str(), true);
    Comparison result;
    int shows = 0;
    // Each flag given is counted, and more than one is refused below, so the order of this table
    // does not decide anything.
    for (const auto& [flag, show] : {std::pair{"/oa", Show::All}, std::pair{"/od", Show::Differences},
                                     std::pair{"/os", Show::Same}, std::pair{"/on", Show::Nothing}})
        if (options.has(flag)) {
            result.show = show;
            ++shows;
        }
    if (shows > 1)
        Fail("Invalid syntax: give one of /oa, /od, /os, /on.");
    CompareKeys(a, b, options.valueName(), options.has("/s"), result);
    std::cout << "\nResult Compared: " << (result.different ? "Different" : "Identical") << "\n"
              << kSuccess << std::endl;
    // A difference has its own exit code, 2, apart from the 1 that Cancelled returns, so a script
    // can tell the outcome without reading the text.
    return result.different ? 2 : 0;
}

}  // namespace vnreg
