/*
 * Turns the program's arguments into a run mode, the session's options or an error text.
 * HostProgram gives the option table and vncli does the general parsing; the rules added here
 * refuse stray arguments, repeated or empty values, a timeout out of range and options that
 * exclude one another. The first broken rule fills error and returns with mode still at Session,
 * so a caller has to look at error before mode.
 */
#include "CommandLine.h"

#include "HostOptions.h"

namespace vnapp {

namespace {

// The watchdog counts milliseconds in an int, with a margin for the last line's clean-up.
constexpr long long kMaxTimeoutSeconds = 2000000;

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv)
{
    const vncli::Program& program = HostProgram();
    CommandLine result;
    // Filled before parsing, so that the result carries the help text on each return, refusals
    // included.
    result.helpText = vncli::HelpText(program);

    const vncli::Parsed parser = vncli::Parse(program, argc, argv);
    if (!parser.error.empty()) {
        result.error = parser.error;
        return result;
    }
    if (!parser.positional.empty()) {
        result.error = "Unexpected argument '" + parser.positional.front() + "'.";
        return result;
    }
    // Tested after the parser's errors and stray arguments but before the option values: a bad
    // timeout beside the help option still shows the help.
    if (parser.help) {
        result.mode = RunMode::Help;
        return result;
    }
    if (parser.version) {
        result.mode = RunMode::Version;
        return result;
    }

    // A repeated single-valued option would silently drop all but one value.
    for (const char* single : {"script", "shot", "registry", "timeout"}) {
        const auto it = parser.values.find(single);
        if (it == parser.values.end())
            continue;
        if (it->second.size() > 1) {
            result.error = std::string("--") + single + " is given more than once.";
            return result;
        }
        if (it->second.front().empty()) {
            result.error = std::string("--") + single + " needs a value.";
            return result;
        }
    }
    Options& o = result.options;
    o.script = parser.value("script");
    o.shotDir = parser.value("shot");
    o.registryDir = parser.value("registry");
    if (parser.has("load"))
        for (const std::string& m : parser.values.at("load")) {
            if (m.empty()) {
                result.error = "--load needs a module.";
                return result;
            }
            o.modules.push_back(m);
        }
    if (parser.has("timeout")) {
        const std::string text = parser.value("timeout");
        // Only plain digits are seconds: no sign, no blanks, and not so many that they overflow.
        bool digits = !text.empty() && text.size() <= 18;
        for (char c : text)
            digits = digits && c >= '0' && c <= '9';
        // At most 18 digits fit a long long, so std::stoll cannot throw here. "2000000" passes and
        // is 2,000,000,000 ms, below an int's 2,147,483,647; "2000001" and "-5" are refused.
        const long long seconds = digits ? std::stoll(text) : -1;
        if (!digits || seconds > kMaxTimeoutSeconds) {
            result.error = "--timeout takes a whole number of seconds from 0 to " + std::to_string(kMaxTimeoutSeconds) +
                           ", not \"" + text + "\".";
            return result;
        }
        o.timeoutSeconds = static_cast<int>(seconds);
    }
    if (parser.has("register-components")) {
        // The timeout is tested by presence, because 0 is a valid value and could not be told from
        // an absent one.
        if (!o.script.empty() || !o.shotDir.empty() || !o.modules.empty() || parser.has("timeout")) {
            result.error = "--register-components takes no other option but --registry.";
            return result;
        }
        result.mode = RunMode::RegisterComponents;
    }
    return result;
}

}  // namespace vnapp
