/*
 * Turns two stored settings into ready values, the Read functions fetching and the Parse and Bound
 * functions holding the rules, with a default or a limit in place of an error and nothing cached
 * between calls.
 */
#include "RevocationSettings.h"

#include <algorithm>

#include <ComponentsSettings.h>

namespace vnnss {
namespace {

// Folds only the ASCII letters of text, so word must be given in lower case.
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
    // The whole text must match: "offline" agrees with "off" for three letters, but its length is
    // 7, so it is refused.
    return k == text.size();
}

}  // namespace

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
    const std::optional<std::u16string> text = vncomp::ComponentsText(u"RevocationCheck");
    return text ? ParseRevocationCheck(*text) : RevocationCheck::kSoft;
}

uint32_t ReadOcspTimeoutMs()
{
    const std::optional<uint32_t> value = vncomp::ComponentsDword(u"OcspTimeout");
    return value ? BoundOcspTimeoutMs(*value) : kDefaultOcspTimeoutMs;
}

}  // namespace vnnss
