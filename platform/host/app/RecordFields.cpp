/*
 * Converts the security record's flag word to readable text and back, with one table of names and
 * bits serving both directions. Bits without a name survive as a hexadecimal remainder, which the
 * parser accepts again as a number.
 */
#include "RecordFields.h"

#include "ScriptText.h"

namespace vnapp {

namespace {

struct FlagName {
    const char* name;
    uint32_t bit;
};
const FlagName kFlags[] = {{"ENCRYPT_DATA", SECOPT_ENCRYPT_DATA},
                           {"ENCRYPT_PROPS", SECOPT_ENCRYPT_PROPS},
                           {"SIGN_DATA", SECOPT_SIGN_DATA},
                           {"ADD_TIMESTAMP", SECOPT_ADD_TIMESTAMP}};

}  // namespace

std::string FlagsText(uint32_t flags)
{
    std::string names;
    // Each named bit is removed from rest, so only unknown bits reach the hexadecimal part. Zero
    // gives just "0".
    uint32_t rest = flags;
    for (const FlagName& f : kFlags)
        if (flags & f.bit) {
            names += (names.empty() ? "" : "|") + std::string(f.name);
            rest &= ~f.bit;
        }
    if (rest)
        names += (names.empty() ? "" : "|") + Hex(rest);
    return std::to_string(flags) + (names.empty() ? "" : " (" + names + ")");
}

std::optional<long long> ParseFlags(const std::string& text, std::string* unknown)
{
    if (auto n = ParseInteger(text))
        return n;
    long long v = 0;
    size_t start = 0;
    // The test includes start == size so that empty text or a trailing '|' yields an empty part,
    // which is neither a name nor a number and is therefore refused.
    while (start <= text.size()) {
        size_t bar = text.find('|', start);
        std::string part = Trim(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (part.rfind("SECOPT_", 0) == 0)
            part = part.substr(7);
        bool found = false;
        for (const FlagName& f : kFlags)
            if (EqualsNoCase(part, f.name)) {
                v |= f.bit;
                found = true;
            }
        if (!found) {
            auto n = ParseInteger(part);
            if (!n) {
                if (unknown)
                    *unknown = part;
                return std::nullopt;
            }
            v |= *n;
        }
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    return v;
}

}  // namespace vnapp
