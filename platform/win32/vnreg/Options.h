// vnreg's switches, per operation.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Access.h"

namespace vnreg {

// Switches and whether each takes a value, per operation: the same letter means different things
// to different operations, as in reg (/s: subkeys for query, the separator for add).
struct Options {
    std::vector<std::string> positional;
    std::map<std::string, std::string> given;  // switch (lower case) -> its value, empty without one
    bool has(const std::string& flag) const { return given.count(flag) > 0; }
    std::optional<std::string> value(const std::string& flag) const
    {
        auto it = given.find(flag);
        if (it == given.end())
            return std::nullopt;
        return it->second;
    }
    // /v NAME or /ve: the value named, the empty name for the default value.
    std::optional<std::u16string> valueName() const
    {
        if (has("/v"))
            return Arg(given.at("/v").c_str());
        if (has("/ve"))
            return std::u16string();
        return std::nullopt;
    }
};

std::string Lower(const char* text);
// The switches that the operation's table entry allows, with a value where the table gives one.
Options ParseOptions(int argc, char** argv, const char* operation);

}  // namespace vnreg
