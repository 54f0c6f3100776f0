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
// Ends the operation when the status says the hive is damaged, busy, full or not ours to write.
void CheckStatus(LSTATUS status, HKEY root);
// Ends it in any case: what failed, with the platform's text of the status and the hive's file.
[[noreturn]] void FailStatus(const std::string& what, LSTATUS status, HKEY root);
std::string StatusText(LSTATUS status);
void CheckWritable(HKEY root);
KeyPath KeyArg(const char* text, bool classesRoot = false);
KeyPath ChildOf(const KeyPath& path, const std::u16string& name);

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
    // False when the key is not there; any other failure ends the operation.
    bool Open(const KeyPath& path, REGSAM access)
    {
        m_root = path.root;
        const LSTATUS status = RegOpenKeyExW(path.root, path.sub.c_str(), 0, access, &m_key);
        CheckStatus(status, path.root);
        return status == ERROR_SUCCESS;
    }
    // Inside the transaction when one is given.
    void Create(const KeyPath& path, HANDLE transaction = nullptr)
    {
        m_root = path.root;
        const LSTATUS status =
            transaction ? RegCreateKeyTransactedW(path.root, path.sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                  KEY_ALL_ACCESS, nullptr, &m_key, nullptr, transaction, nullptr)
                        : RegCreateKeyExW(path.root, path.sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                          KEY_ALL_ACCESS, nullptr, &m_key, nullptr);
        if (status != ERROR_SUCCESS)
            FailStatus("Cannot create the key " + Shortened(path.Full()), status, path.root);
    }
    HKEY get() const { return m_key; }
    HKEY root() const { return m_root; }

private:
    HKEY m_key = nullptr;
    HKEY m_root = nullptr;
};

// A registry transaction, rolled back unless committed: writes through keys created in it are all
// kept or none.
class Transaction {
public:
    Transaction() : m_handle(CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr)) {}
    ~Transaction() { CloseHandle(m_handle); }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    HANDLE get() const { return m_handle; }
    // Ends the operation when the commit fails (root: the hive named in the message).
    void Commit(HKEY root)
    {
        if (!CommitTransaction(m_handle))
            FailStatus("Cannot write the registry", LSTATUS(GetLastError()), root);
    }

private:
    HANDLE m_handle;
};

// Nothing when the value is not there; any other failure ends the operation.
std::optional<Value> ReadValue(const Key& key, const std::u16string& name);
std::vector<Value> Values(const Key& key);
std::vector<std::u16string> Subkeys(const Key& key);

// Depth first from top with a stack of its own (any depth a hive holds), each key opened for
// reading: visit(path, key, isTop) returns the subkeys to go on with, in order. A missing top key
// fails as not found; a key deleted meanwhile is passed over.
template <class Visit>
void WalkDepthFirst(const KeyPath& top, Visit visit)
{
    std::vector<KeyPath> pending{top};
    for (bool isTop = true; !pending.empty(); isTop = false) {
        const KeyPath path = std::move(pending.back());
        pending.pop_back();
        Key key;
        if (!key.Open(path, KEY_READ)) {
            if (isTop)
                Fail(kNotFound);
            continue;
        }
        const std::vector<std::u16string> next = visit(path, key, isTop);
        for (auto it = next.rbegin(); it != next.rend(); ++it)
            pending.push_back(ChildOf(path, *it));
    }
}

bool Confirm(const std::string& question);
int Cancelled();

}  // namespace vnreg
