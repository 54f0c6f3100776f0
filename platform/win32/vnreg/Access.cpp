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

// Wraps the registry calls so that a caller gets either complete data or the end of the operation.
// A key argument is converted and parsed, and the hive behind it is checked, before any key is
// opened. Statuses of later calls go through CheckStatus, which ends the operation for trouble
// with the hive as a whole and otherwise returns, so a missing key can still be an ordinary
// answer. The readers work through an open Key, whose root serves to name the hive in messages.
const char kSuccess[] = "The operation completed successfully.";
const char kNotFound[] = "The system was unable to find the specified registry key or value.";

std::u16string Arg(const char* s)
{
    // Bad UTF-8 is refused before conversion, so no altered name or data reaches the registry.
    if (!validUtf8(s))
        Fail(std::string("Invalid text in argument: ") + s);
    return toUtf16(s);
}

[[noreturn]] void FailDamaged(HKEY hive)
{
    // Starts as an empty string, so the message stays well formed even if the call writes no path.
    char file[4096] = "";
    VnRegistryHiveStatus(hive, file, sizeof file);
    Fail(std::string("The registry database is damaged: ") + file);
}

// A damaged or busy hive is named as such rather than read as missing keys; HKEY_CLASSES_ROOT needs both.
void CheckHive(HKEY root)
{
    for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
        if (root == hive || root == HKEY_CLASSES_ROOT) {
            // Only the status is wanted here, so no buffer is passed; FailDamaged asks again for
            // the file.
            const LSTATUS status = VnRegistryHiveStatus(hive, nullptr, 0);
            if (status == ERROR_REGISTRY_CORRUPT)
                FailDamaged(hive);
            // CheckStatus ends the operation for this status without calling CheckHive, so the two
            // functions do not recurse into each other.
            if (status == ERROR_LOCK_VIOLATION)
                CheckStatus(status, hive);
        }
}

const char kDenied[] = "Access is denied.";

// The merged classes view has no single file, so the current user's hive stands for it in
// messages.
std::string HiveFile(HKEY root)
{
    char file[4096] = "";
    VnRegistryHiveStatus(root == HKEY_CLASSES_ROOT ? HKEY_CURRENT_USER : root, file, sizeof file);
    return file;
}

// The platform's texts of the statuses a registry call gives here.
std::string StatusText(LSTATUS status)
{
    switch (status) {
    case ERROR_LOCK_VIOLATION:
        return "The process cannot access the file because another process has locked a portion of the file.";
    case ERROR_DISK_FULL:
        return "There is not enough space on the disk.";
    case ERROR_CANTOPEN:
        return "The configuration registry key could not be opened.";
    case ERROR_CANTREAD:
        return "The configuration registry key could not be read.";
    case ERROR_CANTWRITE:
        return "The configuration registry key could not be written.";
    case ERROR_INVALID_PARAMETER:
        return "The parameter is incorrect.";
    case ERROR_KEY_DELETED:
        return "Illegal operation attempted on a registry key that has been marked for deletion.";
    case ERROR_ACCESS_DENIED:
        return kDenied;
    default:
        return "Error " + std::to_string(status) + ".";
    }
}

// Returns for success and for statuses not tested here, such as ERROR_FILE_NOT_FOUND, so the
// caller must still look at the status.
void CheckStatus(LSTATUS status, HKEY root)
{
    if (status == ERROR_REGISTRY_CORRUPT) {
        // With HKEY_CLASSES_ROOT either hive may be the damaged one, and CheckHive names the right
        // one. The next line is the fallback when asking again shows no damage.
        CheckHive(root);
        FailDamaged(root == HKEY_CLASSES_ROOT ? HKEY_CURRENT_USER : root);
    }
    if (status == ERROR_ACCESS_DENIED)
        Fail(kDenied);
    if (status == ERROR_LOCK_VIOLATION)
        Fail("The registry database is busy: another process holds " + HiveFile(root) + " locked. " +
             StatusText(status) + " Try again later.");
    if (status == ERROR_DISK_FULL)
        Fail("The registry database cannot grow: " + HiveFile(root) + ". " + StatusText(status) +
             " Nothing was changed.");
    if (status == ERROR_CANTOPEN || status == ERROR_CANTREAD || status == ERROR_CANTWRITE)
        Fail(StatusText(status) + " (" + HiveFile(root) + ")");
}

void FailStatus(const std::string& what, LSTATUS status, HKEY root)
{
    CheckStatus(status, root);
    Fail(what + ": " + StatusText(status));
}

// Before an operation that writes more than once: a hive this user may not write is refused
// before anything is written (an empty write transaction on its root changes nothing).
void CheckWritable(HKEY root)
{
    HKEY key = nullptr;
    const LSTATUS status =
        RegCreateKeyExW(root, u"", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    // Closed before the status is judged, because FailStatus does not return.
    if (key)
        RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        FailStatus("Cannot write the registry", status, root);
}

// ParseKey gives an empty result for a bad name and puts the reason in why; a path that is
// returned has had its hive checked.
KeyPath KeyArg(const char* text, bool classesRoot)
{
    const std::u16string name = Arg(text);
    std::string why;
    std::optional<KeyPath> key = ParseKey(name, classesRoot, &why);
    if (!key)
        Fail("Invalid key name: " + Shortened(name) + " (" + why + ").");
    CheckHive(key->root);
    return *key;
}

// ---- registry access ----

std::optional<Value> ReadValue(const Key& key, const std::u16string& name)
{
    Value value;
    value.name = name;
    DWORD size = 0;
    const auto failed = [&](LSTATUS status) {
        if (status != ERROR_FILE_NOT_FOUND)
            FailStatus("Cannot read the value", status, key.root());
        return std::nullopt;
    };
    // Without a data buffer the call reports only type and size, which sets the first buffer
    // length.
    if (const LSTATUS status = RegQueryValueExW(key.get(), name.c_str(), nullptr, &value.type, nullptr, &size);
        status != ERROR_SUCCESS)
        return failed(status);
    for (;;) {
        value.data.resize(size);
        DWORD got = size;
        const LSTATUS status = RegQueryValueExW(key.get(), name.c_str(), nullptr, &value.type,
                                                value.data.empty() ? nullptr : value.data.data(), &got);
        if (status == ERROR_SUCCESS) {
            // The value may have shrunk since its size was asked, so the data is cut to what was
            // read.
            value.data.resize(got);
            return value;
        }
        if (status != ERROR_MORE_DATA)
            return failed(status);
        // The value grew between the calls. A larger reported size is used as it is; otherwise the
        // buffer more than doubles, for example from 100 to 216 bytes.
        size = got > size ? got : size * 2 + 16;
    }
}

std::vector<Value> Values(const Key& key)
{
    std::vector<Value> values;
    for (DWORD index = 0;; ++index) {
        // A value name has at most 16383 characters, so with its terminator it fits, and only the
        // data buffer has to grow.
        std::u16string name(16384, u'\0');
        Bytes data(1024);
        for (;;) {
            // The call overwrites both lengths, so they are set afresh on each retry.
            DWORD nameLength = DWORD(name.size());
            DWORD size = DWORD(data.size());
            DWORD type = REG_NONE;
            const LSTATUS status =
                RegEnumValueW(key.get(), index, name.data(), &nameLength, nullptr, &type, data.data(), &size);
            if (status == ERROR_NO_MORE_ITEMS)
                return values;
            if (status == ERROR_MORE_DATA) {
                // The inner loop then asks for the same index again, so no value is skipped.
                data.resize(size > data.size() ? size : data.size() * 2);
                continue;
            }
            if (status != ERROR_SUCCESS)
                FailStatus("Cannot read the values", status, key.root());
            data.resize(size);
            values.push_back(Value{name.substr(0, nameLength), type, data});
            break;
        }
    }
}

std::vector<std::u16string> Subkeys(const Key& key)
{
    std::vector<std::u16string> names;
    for (DWORD index = 0;; ++index) {
        // A key name has at most 255 characters, so this buffer needs no retry.
        char16_t name[512] = {};
        DWORD length = 512;
        const LSTATUS status = RegEnumKeyExW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            return names;
        if (status != ERROR_SUCCESS)
            FailStatus("Cannot read the subkeys", status, key.root());
        names.emplace_back(name, length);
    }
}

// ---- confirmations ----

bool Confirm(const std::string& question)
{
    std::cout << question << " (Yes/No)? " << std::flush;
    std::string answer;
    // End of input counts as No, so a run without anyone to answer does not go ahead.
    if (!std::getline(std::cin, answer)) {
        std::cout << "\n";
        return false;
    }
    // Only the first character counts: "yes" and "Y" agree, while an empty line or a leading space
    // declines.
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// Gives the exit code too, so a command can end with "return Cancelled()".
int Cancelled()
{
    std::cout << "The operation was cancelled by the user." << std::endl;
    return 1;
}

// The root and its name are copied from the parent and only sub changes. The name may span several
// levels, as Below passes it.
KeyPath ChildOf(const KeyPath& path, const std::u16string& name)
{
    KeyPath child = path;
    child.sub = path.Child(name);
    return child;
}

}  // namespace vnreg
