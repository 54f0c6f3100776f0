// vnreg's registry access: keys, values and subkeys read whole, failures as one message.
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

namespace vnreg {

// The extern declarations in Access.h give these two constants external linkage; const alone would
// keep them local to this file.
const char kSuccess[] = "The operation completed successfully.";
const char kNotFound[] = "The system was unable to find the specified registry key or value.";

// Refuses malformed UTF-8 because toUtf16 would put U+FFFD in its place, and the command would
// then act on a different name.
std::u16string Arg(const char* s)
{
    if (!validUtf8(s))
        Fail(std::string("Invalid text in argument: ") + s);
    return toUtf16(s);
}

[[noreturn]] void FailDamaged(HKEY hive)
{
    char file[4096] = "";
    // Called for the file's path alone. The buffer starts as an empty string, so the message is
    // well formed even if nothing is written to it.
    VnRegistryHiveStatus(hive, file, sizeof file);
    Fail(std::string("The registry database is damaged: ") + file);
}

// A damaged hive is named as such rather than read as missing keys; HKEY_CLASSES_ROOT needs both.
void CheckHive(HKEY root)
{
    for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
        if ((root == hive || root == HKEY_CLASSES_ROOT) &&
            VnRegistryHiveStatus(hive, nullptr, 0) == ERROR_REGISTRY_CORRUPT)
            FailDamaged(hive);
}

const char kDenied[] = "Access is denied.";

void CheckStatus(LSTATUS status, HKEY root)
{
    // CheckHive looks for the hive that is really damaged, which matters for HKEY_CLASSES_ROOT. If
    // it finds none, the status still has to end the operation, so a hive is named from the root.
    // Other statuses than these two return to the caller, which decides what they mean.
    if (status == ERROR_REGISTRY_CORRUPT) {
        CheckHive(root);
        FailDamaged(root == HKEY_CLASSES_ROOT ? HKEY_CURRENT_USER : root);
    }
    if (status == ERROR_ACCESS_DENIED)
        Fail(kDenied);
}

// Before an operation that writes more than once: a hive this user may not write is refused
// before anything is written (an empty write transaction on its root changes nothing).
void CheckWritable(HKEY root)
{
    HKEY key = nullptr;
    const LSTATUS status =
        RegCreateKeyExW(root, u"", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    // Closed before the checks, because Fail does not return.
    if (key)
        RegCloseKey(key);
    CheckStatus(status, root);
    if (status != ERROR_SUCCESS)
        Fail("Cannot write the registry (error " + std::to_string(status) + ").");
}

KeyPath KeyArg(const char* text, bool classesRoot)
{
    std::optional<KeyPath> key = ParseKey(Arg(text), classesRoot);
    if (!key)
        Fail(std::string("Invalid key name: ") + text);
    // Checked before the key is used, so that a damaged hive is not reported as a key that was not
    // found.
    CheckHive(key->root);
    return *key;
}

// ---- registry access ----

std::optional<Value> ReadValue(HKEY key, const std::u16string& name)
{
    Value value;
    value.name = name;
    DWORD size = 0;
    // The first call finds out whether the value exists and how large it is; the loop then fetches
    // the data.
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
        if (status != ERROR_MORE_DATA)
            return std::nullopt;
        // The value may have grown between the calls. When no larger size is reported, the buffer
        // still grows, from 0 to 16 or from 16 to 48, so the retry is not the same call again.
        size = got > size ? got : size * 2 + 16;
    }
}

std::vector<Value> Values(HKEY key)
{
    std::vector<Value> values;
    for (DWORD index = 0;; ++index) {
        std::u16string name(16384, u'\0');
        Bytes data(1024);
        for (;;) {
            // The lengths are both input and output, so each try sets them anew from the buffers.
            DWORD nameLength = DWORD(name.size());
            DWORD size = DWORD(data.size());
            DWORD type = REG_NONE;
            const LSTATUS status =
                RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &size);
            if (status == ERROR_NO_MORE_ITEMS)
                return values;
            if (status == ERROR_MORE_DATA) {
                data.resize(size > data.size() ? size : data.size() * 2);
                // Tries the same index again with the larger buffer; moving on would lose the
                // value.
                continue;
            }
            if (status != ERROR_SUCCESS)
                Fail("Cannot read the values (error " + std::to_string(status) + ").");
            data.resize(size);
            // nameLength leaves out the terminator, so the name is cut to its real length.
            values.push_back(Value{name.substr(0, nameLength), type, data});
            break;
        }
    }
}

std::vector<std::u16string> Subkeys(HKEY key)
{
    std::vector<std::u16string> names;
    for (DWORD index = 0;; ++index) {
        char16_t name[512] = {};
        // Reset for each name, since the call replaces the capacity with the length found.
        DWORD length = 512;
        const LSTATUS status = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            return names;
        if (status != ERROR_SUCCESS)
            Fail("Cannot read the subkeys (error " + std::to_string(status) + ").");
        names.emplace_back(name, length);
    }
}

// ---- confirmations ----

bool Confirm(const std::string& question)
{
    std::cout << question << " (Yes/No)? " << std::flush;
    std::string answer;
    // End of input counts as No, so a run without a terminal changes nothing unless it is forced.
    if (!std::getline(std::cin, answer)) {
        std::cout << "\n";
        return false;
    }
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// Returns the commands' result for a refused question, which differs from the 0 of success.
int Cancelled()
{
    std::cout << "The operation was cancelled by the user." << std::endl;
    return 1;
}

KeyPath ChildOf(const KeyPath& path, const std::u16string& name)
{
    KeyPath child = path;
    child.sub = path.Child(name);
    return child;
}

}  // namespace vnreg
