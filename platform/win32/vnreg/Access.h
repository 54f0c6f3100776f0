// vnreg's access to the registry: every failure ends the operation with one message.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <vnwin32/windows.h>

#include "RegText.h"

namespace vnreg {

using namespace vnregtext;

extern const char kSuccess[];
extern const char kNotFound[];

std::u16string Arg(const char* s);
[[noreturn]] void FailDamaged(HKEY hive);
void CheckHive(HKEY root);
void CheckStatus(LSTATUS status, HKEY root);
void CheckWritable(HKEY root);
// Query and compare pass true for classesRoot; add, delete and copy keep the default.
KeyPath KeyArg(const char* text, bool classesRoot = false);
KeyPath ChildOf(const KeyPath& path, const std::u16string& name);

// Owns one registry handle and closes it on destruction; copying is barred because two owners
// would close it twice. Use an object for one Open or Create, as a second would replace the handle
// without closing the first.
class Key {
public:
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    // False is left to the caller to judge: a search skips the key, a copy fails. Damage and
    // denied access do not come back from CheckStatus.
    bool Open(const KeyPath& path, REGSAM access)
    {
        const LSTATUS status = RegOpenKeyExW(path.root, path.sub.c_str(), 0, access, &m_key);
        CheckStatus(status, path.root);
        return status == ERROR_SUCCESS;
    }
    // Opens the key if it exists already. Every failure ends the operation, so get() can be used
    // right after it.
    void Create(const KeyPath& path)
    {
        const LSTATUS status = RegCreateKeyExW(path.root, path.sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                               KEY_ALL_ACCESS, nullptr, &m_key, nullptr);
        CheckStatus(status, path.root);
        if (status != ERROR_SUCCESS)
            Fail("Cannot create the key " + toUtf8(path.Full()) + " (error " + std::to_string(status) + ").");
    }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

std::optional<Value> ReadValue(HKEY key, const std::u16string& name);
std::vector<Value> Values(HKEY key);
std::vector<std::u16string> Subkeys(HKEY key);

bool Confirm(const std::string& question);
int Cancelled();

}  // namespace vnreg
