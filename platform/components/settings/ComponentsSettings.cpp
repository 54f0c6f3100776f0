/*
 * Reads a named value from one fixed registry key, trying the user's hive and then the machine's.
 * A missing key, a missing value, a wrong type and a failed read all come back as an empty
 * optional, which is what sends the search on to the second hive. Nothing is cached, so each call
 * sees the registry as it is then.
 */
#include "ComponentsSettings.h"

#include <algorithm>

namespace vncomp {
namespace {

const OLECHAR kKey[] = u"Software\\VnHost\\Components";

bool IsText(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

std::optional<std::u16string> TextIn(HKEY root, const OLECHAR* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, kKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = REG_NONE, size = 0;
    LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
    std::u16string text;
    if (status == ERROR_SUCCESS && IsText(type)) {
        // Sizes are in bytes, and stored text may lack its terminator: "off" in 6 bytes gets 4
        // units, one to spare.
        text.assign(size / sizeof(OLECHAR) + 1, u'\0');
        size = DWORD(text.size() * sizeof(OLECHAR));
        // The type is asked again: the value may have been replaced since the first query.
        status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size);
        // Cuts the text to what was read; the minimum matters when the value grew and size reports
        // more than the buffer holds.
        text.resize(std::min<size_t>(text.size(), size / sizeof(OLECHAR)));
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || !IsText(type))
        return std::nullopt;
    // The terminators counted in the stored size are not part of the text.
    while (!text.empty() && text.back() == u'\0')
        text.pop_back();
    if (type == REG_EXPAND_SZ) {
        const DWORD n = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
        if (n > 0) {
            std::u16string expanded(n, u'\0');
            // The environment may shrink between the two calls; a text that grew stays unexpanded.
            const DWORD m = ExpandEnvironmentStringsW(text.c_str(), expanded.data(), n);
            if (m > 0 && m <= n) {
                // m counts the terminator, which a u16string does not need.
                expanded.resize(m - 1);
                text = expanded;
            }
        }
    }
    return text;
}

std::optional<uint32_t> DwordIn(HKEY root, const OLECHAR* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, kKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = REG_NONE, value = 0, size = sizeof value;
    // A value longer than four bytes fails here with ERROR_MORE_DATA; the size test below catches
    // shorter ones.
    const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value)
        return std::nullopt;
    return uint32_t(value);
}

}  // namespace

std::optional<std::u16string> ComponentsText(const OLECHAR* name)
{
    // An empty text is still a value: it ends the search, and the machine's is not read.
    if (std::optional<std::u16string> text = TextIn(HKEY_CURRENT_USER, name))
        return text;
    return TextIn(HKEY_LOCAL_MACHINE, name);
}

std::optional<uint32_t> ComponentsDword(const OLECHAR* name)
{
    if (std::optional<uint32_t> value = DwordIn(HKEY_CURRENT_USER, name))
        return value;
    return DwordIn(HKEY_LOCAL_MACHINE, name);
}

}  // namespace vncomp
