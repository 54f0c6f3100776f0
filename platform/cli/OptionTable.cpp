// The command line of our programs, from one table per program.
#include <vncli/OptionTable.h>
#include <vncli/Version.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vncli {

namespace {

// Turns a table of options into help text, manual-page markup and a parsed command line. Entries
// pairs each option's Term with its help text; HelpList and ManList lay out such pairs, and both
// break the text with Wrap, which rebuilds it from the output of Words. Parse walks argv once,
// looks options up in the same table and files what it finds under the long name, whichever form
// was typed. A refused argument is reported through Parsed::error, and the functions keep no state
// between calls.
constexpr size_t kWidth = 79;
constexpr size_t kMaxTermColumn = 30;

std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\t') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

// True for words with at least one capital and no lowercase letter, so "FILE" and "[FILE]" pass
// while "..." does not.
bool IsPlaceholder(const std::string& word)
{
    bool letter = false;
    for (char c : word) {
        if (std::islower(static_cast<unsigned char>(c)))
            return false;
        letter = letter || std::isupper(static_cast<unsigned char>(c));
    }
    return letter;
}

const Option* FindLong(const Program& program, const std::string& name)
{
    for (const Option& o : program.options)
        if (name == o.longName)
            return &o;
    return nullptr;
}

// A shortName longer than one character never matches here.
const Option* FindShort(const Program& program, char letter)
{
    for (const Option& o : program.options)
        if (o.shortName && o.shortName[0] == letter && !o.shortName[1])
            return &o;
    return nullptr;
}

}  // namespace

std::string VersionLine(const char* program)
{
    return std::string(program) + " (VnSecOpt) " VN_PROJECT_VERSION;
}

// Existing line breaks and runs of blanks collapse to single spaces. `width` counts from the left
// edge, indent included, and a word too long for it stays whole and overruns the line.
std::string Wrap(const std::string& text, size_t width, size_t indent)
{
    std::string out;
    size_t column = indent;
    bool first = true;
    for (const std::string& word : Words(text)) {
        if (!first && column + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (!first) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        first = false;
    }
    return out;
}

std::string HelpList(const std::vector<std::pair<std::string, std::string>>& entries)
{
    size_t column = 0;
    // The 4 is two spaces of indent plus at least two between term and text. With the cap of 30, a
    // term of 26 characters still shares its line and one of 27 does not.
    for (const auto& [term, text] : entries)
        column = std::max(column, term.size() + 4);
    column = std::min(column, kMaxTermColumn);
    std::string out;
    for (const auto& [term, text] : entries) {
        std::string line = "  " + term;
        // A term too long for the column puts its text on the next line.
        if (line.size() + 2 > column)
            line += "\n" + std::string(column, ' ');
        else
            line += std::string(column - line.size(), ' ');
        out += line + Wrap(text, kWidth, column) + "\n";
    }
    return out;
}

std::string ManText(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A dot or apostrophe that starts a line would be read as a roff request, so the
        // zero-width \& goes before it.
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else if ((c == '.' || c == '\'') && (i == 0 || text[i - 1] == '\n'))
            out += "\\&" + std::string(1, c);
        else
            out += c;
    }
    return out;
}

std::string ManList(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string out;
    for (const auto& [term, text] : entries) {
        out += ".TP\n";
        std::string line;
        for (std::string word : Words(term)) {
            std::string tail;
            // The comma is set aside so that it stays outside the font change: "-h," becomes
            // \fB\-h\fR followed by the comma.
            if (!word.empty() && word.back() == ',') {
                word.pop_back();
                tail = ",";
            }
            if (!line.empty())
                line += ' ';
            const bool flag = !word.empty() && (word[0] == '-' || word[0] == '/');
            if (flag)
                line += "\\fB" + ManText(word) + "\\fR" + tail;
            else if (IsPlaceholder(word))
                line += "\\fI" + ManText(word) + "\\fR" + tail;
            else
                line += ManText(word) + tail;
        }
        // Wrapping comes before escaping, so ManText sees the final line starts and the escapes do
        // not count towards the width.
        out += line + "\n" + ManText(Wrap(text, kWidth)) + "\n";
    }
    return out;
}

std::string Term(const Option& option)
{
    // Four spaces stand in for "-h, ", which keeps the long names aligned in --help; ManList loses
    // them again in Words.
    std::string term = option.shortName ? std::string("-") + option.shortName + ", " : "    ";
    term += std::string("--") + option.longName;
    if (option.value)
        term += std::string(" ") + option.value;
    return term;
}

std::vector<std::pair<std::string, std::string>> Entries(std::span<const Option> options)
{
    std::vector<std::pair<std::string, std::string>> entries;
    for (const Option& o : options)
        entries.emplace_back(Term(o), o.help);
    return entries;
}

std::string HelpText(const Program& program)
{
    return std::string("Usage: ") + program.name + " " + program.usage + "\n" + Wrap(program.summary, kWidth) +
           "\n\nOptions:\n" + HelpList(Entries(program.options));
}

Parsed Parse(const Program& program, int argc, char** argv)
{
    Parsed parsed;
    bool optionsEnd = false;
    // `i` is taken by reference because a value in the next argument must also be skipped by the
    // main loop. That argument is taken whatever it looks like, even "--".
    auto take = [&](const Option& o, const std::string& written, int& i, const char* joined) {
        if (o.value) {
            // "--name=" gives a non-null pointer to an empty string, which counts as a value.
            if (joined) {
                parsed.values[o.longName].push_back(joined);
            } else if (i + 1 < argc) {
                parsed.values[o.longName].push_back(argv[++i]);
            } else {
                parsed.error = "Missing value after '" + written + "'.";
            }
            return;
        }
        if (joined) {
            parsed.error = "Unexpected value after '" + written + "'.";
            return;
        }
        // Compared by text, since the program's table holds its own copies of these options; they
        // are recognised only if that table lists them.
        if (!std::strcmp(o.longName, kHelpOption.longName))
            parsed.help = true;
        else if (!std::strcmp(o.longName, kVersionOption.longName))
            parsed.version = true;
        // Creates an empty list, so has() is true for a switch although value() returns an empty
        // string.
        parsed.values[o.longName];
    };
    for (int i = 1; i < argc && parsed.error.empty(); ++i) {
        const std::string arg = argv[i];
        // A lone "-" is positional, as is an empty argument.
        if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
            parsed.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        if (arg[1] == '-') {
            const size_t equals = arg.find('=');
            // Only the first '=' splits: "--script=a=b" has it at 8, giving the six-letter name
            // "script" and the value "a=b".
            const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const Option* o = FindLong(program, name);
            if (!o) {
                parsed.error = "Unknown option '" + name + "'.";
                break;
            }
            take(*o, "--" + name, i, equals == std::string::npos ? nullptr : argv[i] + equals + 1);
            continue;
        }
        // -x, -xVALUE, or several switches in one word (-hV).
        for (size_t at = 1; at < arg.size() && parsed.error.empty(); ++at) {
            const Option* o = FindShort(program, arg[at]);
            if (!o) {
                parsed.error = "Unknown option '" + std::string(1, arg[at]) + "'.";
                break;
            }
            const bool rest = at + 1 < arg.size();
            if (o->value) {
                take(*o, "-" + std::string(1, arg[at]), i, rest ? argv[i] + at + 1 : nullptr);
                // The rest of the word was the value, so it must not be read as more switches.
                break;
            }
            take(*o, "-" + std::string(1, arg[at]), i, nullptr);
        }
    }
    return parsed;
}

}  // namespace vncli
