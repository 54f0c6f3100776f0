// vnreg's command line in one table: the global options, each operation with its switches. The
// parser, --help, OPERATION /? and the manual page are all made from it.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include <vncli/OptionTable.h>

namespace vnreg {

struct Switch {
    const char* name;   // "/v", written as given; letter case is ignored when parsing
    const char* value;  // the value's placeholder, nullptr for a switch without one
    const char* help;
};

struct Operation {
    const char* name;
    const char* synopsis;  // what follows "vnreg NAME"
    const char* summary;
    std::span<const Switch> switches;
    const char* notes;  // a closing paragraph, or nullptr
};

const vncli::Program& RegProgram();
std::span<const Operation> Operations();
const Operation* FindOperation(const std::string& lowerName);

// The operation's switches as a list of terms and their text.
std::vector<std::pair<std::string, std::string>> SwitchEntries(const Operation& operation);
// What `vnreg --help` and `vnreg OPERATION /?` print.
std::string Help();
std::string OperationHelp(const Operation& operation);
// Paragraphs said after every usage: how KEY is written, quoting /?.
std::string KeyNote();
std::string QuoteNote();

}  // namespace vnreg
