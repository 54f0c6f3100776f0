// vnreg's switches, per operation.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <vnwin32/windows.h>

#include "RegText.h"
#include "OptionTable.h"
#include "Options.h"

namespace vnreg {

// Turns the arguments after the operation's name into an Options record. ParseOptions lowers each
// argument with Lower, checks it against the fixed list of switches and then against those the
// operation allows, and files it as a switch, a switch with its value, or an operand. Operands
// keep their order and their original case.
std::string Lower(const char* text)
{
    std::string lower;
    for (const char* c = text; *c; ++c)
        lower.push_back(char(std::tolower(static_cast<unsigned char>(*c))));
    return lower;
}

Options ParseOptions(int argc, char** argv, const char* operation)
{
    Options options;
    // Only the known switches are switches: a path such as /tmp/x.reg is an operand.
    std::string known = " ", allowed = " ";
    for (const Operation& o : Operations())
        for (const Switch& s : o.switches) {
            if (known.find(std::string(" ") + s.name + " ") == std::string::npos)
                known += std::string(s.name) + " ";
            if (o.name == std::string(operation))
                allowed += std::string(s.name) + (s.value ? "= " : " ");
        }
    for (int i = 2; i < argc; ++i) {
        const std::string flag = Lower(argv[i]);
        if (flag == "/reg:32" || flag == "/reg:64")
            continue;  // one registry view here
        if (known.find(" " + flag + " ") == std::string::npos) {
            options.positional.push_back(argv[i]);
            continue;
        }
        const bool takesValue = allowed.find(" " + flag + "= ") != std::string::npos;
        if (!takesValue && allowed.find(" " + flag + " ") == std::string::npos)
            Fail("Invalid syntax: unexpected option " + flag + ".");
        if (options.has(flag))
            Fail("Invalid syntax: " + flag + " is given twice.");
        std::string value;
        if (takesValue) {
            if (i + 1 >= argc)
                Fail("Invalid syntax: " + flag + " needs a value.");
            value = argv[++i];
        }
        options.given[flag] = value;
    }
    if (int(options.has("/v")) + int(options.has("/ve")) + int(options.has("/va")) > 1)
        Fail("Invalid syntax: give one of /v, /ve, /va.");
    return options;
}

}  // namespace vnreg
