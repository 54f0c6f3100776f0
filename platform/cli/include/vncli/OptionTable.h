// The command line of our programs: one table per program gives its options, from which the
// parser, --help and the manual page's option list are all made, so that they cannot disagree.
#pragma once

#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vncli {

struct Option {
    const char* shortName;  // one letter, or nullptr
    const char* longName;   // without the dashes
    const char* value;      // the value's placeholder (FILE, DIR, ...), nullptr for a switch
    const char* help;       // one paragraph
};

// Every program takes these two, the same way.
inline constexpr Option kHelpOption{"h", "help", nullptr, "Show this help on standard output and exit."};
inline constexpr Option kVersionOption{"V", "version", nullptr, "Show the version on standard output and exit."};

struct Program {
    const char* name;
    const char* usage;    // what follows the name on the usage line
    const char* summary;  // one paragraph under it
    std::span<const Option> options;
};

// "<program> (VnSecOpt) <version>", the line every program prints for --version.
std::string VersionLine(const char* program);

// A list of terms with their text, as --help shows it: the term indented by two, the text in a
// column of its own, wrapped to 79 columns.
std::string HelpList(const std::vector<std::pair<std::string, std::string>>& entries);
// The same list as manual-page paragraphs (.TP), the term in bold with its placeholder in italics.
std::string ManList(const std::vector<std::pair<std::string, std::string>>& entries);
// Text with the manual page's special characters escaped.
std::string ManText(const std::string& text);
// Text wrapped to `width` columns for a column that starts at `indent` (the first line's indent is
// the caller's; the others get it here).
std::string Wrap(const std::string& text, size_t width, size_t indent = 0);

// "-h, --help", "    --script FILE": how an option is written in both lists.
std::string Term(const Option& option);
std::vector<std::pair<std::string, std::string>> Entries(std::span<const Option> options);
// Usage line, summary and the option list.
std::string HelpText(const Program& program);

struct Parsed {
    bool help = false;
    bool version = false;
    std::map<std::string, std::vector<std::string>> values;  // long name -> each value given
    std::vector<std::string> positional;
    std::string error;  // set when the arguments are refused
    bool has(const std::string& longName) const { return values.count(longName) > 0; }
    std::string value(const std::string& longName) const
    {
        auto it = values.find(longName);
        return it == values.end() || it->second.empty() ? std::string() : it->second.back();
    }
};

// GNU style: --name VALUE, --name=VALUE, -x VALUE, -xVALUE, -hV; "--" ends the options. Errors are
// worded as vnhost has always worded them ("Unknown option 'x'.").
Parsed Parse(const Program& program, int argc, char** argv);

}  // namespace vncli
