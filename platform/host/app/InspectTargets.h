// What print and expect read: the targets, each a value of its own kind.
#pragma once

#include <optional>
#include <string>

#include <vnwin32/windows.h>

#include "Session.h"

namespace vnapp {

// What a target shows (print) and what expect compares it with.
struct Target {
    std::string printed;
    std::u16string value;   // compared text
    bool nullable = false;  // "null" is a possible value
    bool isNull = false;
    bool secret = false;              // never shown: a password
    bool raw = false;                 // compared with the expected text exactly as written
    bool flags = false;               // compared numerically, flag names allowed
    std::optional<long long> number;  // compared numerically
};

Target TextTarget(const std::u16string& text, bool quoted = false);
Target NullableTarget(const WCHAR* text);
Target NumberTarget(long long n);
Target BoolTarget(bool b);
// Compared with the expected text exactly as written.
Target RawTarget(const std::string& text);

Target Evaluate(Session& session, Args& args, const std::string& what);

}  // namespace vnapp
