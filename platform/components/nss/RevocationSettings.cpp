#include "RevocationSettings.h"

#include <algorithm>

namespace vnnss {
namespace {

const OLECHAR kKey[] = u"Software\\VnHost\\Components";

bool Equal(const std::u16string& text, const char* word)
{
    size_t k = 0;
    for (; word[k]; ++k) {
        if (k >= text.size())
            return false;
        char16_t c = text[k];
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
        if (c != char16_t(word[k]))
            return false;
    }
    return k == text.size();
}

}  // namespace

bool ReadComponentsText(HKEY root, const OLECHAR* name, std::u16string& value)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, kKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = REG_NONE, size = 0;
    bool found = false;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        std::u16string text(size / sizeof(OLECHAR) + 1, u'\0');
        size = DWORD(text.size() * sizeof(OLECHAR));
        if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) == ERROR_SUCCESS) {
            text.resize(std::min<size_t>(text.size(), size / sizeof(OLECHAR)));
            while (!text.empty() && text.back() == u'\0')
                text.pop_back();
            if (type == REG_EXPAND_SZ) {
                const DWORD n = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
                std::u16string expanded(n, u'\0');
                if (n > 0 && ExpandEnvironmentStringsW(text.c_str(), expanded.data(), n) == n) {
                    expanded.resize(n - 1);
                    text = expanded;
                }
            }
            value = text;
            found = true;
        }
    }
    RegCloseKey(key);
    return found;
}

bool ReadComponentsDword(HKEY root, const OLECHAR* name, uint32_t& value)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, kKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = REG_NONE, data = 0, size = sizeof data;
    const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof data)
        return false;
    value = data;
    return true;
}

RevocationCheck ParseRevocationCheck(const std::u16string& text)
{
    if (Equal(text, "off"))
        return RevocationCheck::kOff;
    if (Equal(text, "hard"))
        return RevocationCheck::kHard;
    // A mistyped value must not switch the check off.
    return RevocationCheck::kSoft;
}

uint32_t BoundOcspTimeoutMs(uint32_t value)
{
    if (value == 0)
        return kDefaultOcspTimeoutMs;  // 0 would mean "no limit" to the HTTP client
    return std::min(value, kMaxOcspTimeoutMs);
}

RevocationCheck ReadRevocationCheck()
{
    std::u16string text;
    if (ReadComponentsText(HKEY_CURRENT_USER, u"RevocationCheck", text) ||
        ReadComponentsText(HKEY_LOCAL_MACHINE, u"RevocationCheck", text))
        return ParseRevocationCheck(text);
    return RevocationCheck::kSoft;
}

uint32_t ReadOcspTimeoutMs()
{
    uint32_t value = 0;
    if (ReadComponentsDword(HKEY_CURRENT_USER, u"OcspTimeout", value) ||
        ReadComponentsDword(HKEY_LOCAL_MACHINE, u"OcspTimeout", value))
        return BoundOcspTimeoutMs(value);
    return kDefaultOcspTimeoutMs;
}

}  // namespace vnnss
