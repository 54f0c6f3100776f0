// Writes a manual page from its template, filling in what the programs' option tables give:
//   vnmanpage PROGRAM TEMPLATE OUTPUT DATE
// @VERSION@, @DATE@, @OPTIONS@ and, for vnreg, @SYNOPSIS@ and @OPERATIONS@.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <vncli/OptionTable.h>
#include <vncli/Version.h>

#include "HostOptions.h"
#include "OptionTable.h"

namespace {

// The search starts from the beginning again after each substitution, so the replacement must not
// contain the marker, or the loop would never end.
void Replace(std::string& text, const std::string& marker, const std::string& by)
{
    for (size_t at; (at = text.find(marker)) != std::string::npos;)
        text.replace(at, marker.size(), by);
}

// Builds one bold line, synopsis and line break per table operation, in table order, then a fixed
// entry for the two switches that stand alone.
std::string RegSynopsis()
{
    std::string out;
    for (const vnreg::Operation& o : vnreg::Operations())
        out += std::string(".B vnreg ") + o.name + "\n" + vncli::ManText(o.synopsis) + "\n.br\n";
    // The .BR macro alternates bold and roman, so the switches come out bold and the bar between
    // them roman.
    return out + ".B vnreg\n.BR \\-h \" | \" \\-V\n";
}

std::string RegOperations()
{
    std::string out;
    for (const vnreg::Operation& o : vnreg::Operations()) {
        // The heading is quoted so that the name and synopsis reach .SS as a single argument.
        out += std::string(".SS \"") + o.name + " " + vncli::ManText(o.synopsis) + "\"\n" + vncli::ManText(o.summary) + "\n";
        out += vncli::ManList(vnreg::SwitchEntries(o));
        // Notes may be null; .PP starts a fresh paragraph, so they don't run on as part of the
        // switch list.
        if (o.notes)
            out += std::string(".PP\n") + vncli::ManText(o.notes) + "\n";
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::cerr << "usage: vnmanpage PROGRAM TEMPLATE OUTPUT DATE\n";
        return 2;
    }
    const std::string program = argv[1];
    std::ifstream in(argv[2]);
    std::stringstream text;
    // Inserting a stream buffer that yields no characters sets the fail bit, so an empty template
    // ends here just like one that can't be opened.
    if (!(text << in.rdbuf())) {
        std::cerr << "vnmanpage: cannot read " << argv[2] << "\n";
        return 1;
    }
    std::string page = text.str();
    Replace(page, "@VERSION@", VN_PROJECT_VERSION);
    Replace(page, "@DATE@", argv[4]);
    // Each list marker stands on a line of its own.
    Replace(page, "@OPTIONS@\n", "@OPTIONS@");
    // RegSynopsis ends its text with a newline of its own; keeping the template's as well would
    // leave a blank line in the page.
    Replace(page, "@SYNOPSIS@\n", "@SYNOPSIS@");
    Replace(page, "@OPERATIONS@\n", "@OPERATIONS@");
    if (program == "vnhost") {
        Replace(page, "@OPTIONS@", vncli::ManList(vncli::Entries(vnapp::HostProgram().options)));
    } else if (program == "vnreg") {
        Replace(page, "@OPTIONS@", vncli::ManList(vncli::Entries(vnreg::RegProgram().options)));
        Replace(page, "@SYNOPSIS@", RegSynopsis());
        Replace(page, "@OPERATIONS@", RegOperations());
    } else {
        std::cerr << "vnmanpage: no option table for " << program << "\n";
        return 2;
    }
    // Opening truncates the output, so it waits until the page is complete: an unknown program or
    // unreadable template leaves an existing file untouched.
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    if (!(out << page)) {
        std::cerr << "vnmanpage: cannot write " << argv[3] << "\n";
        return 1;
    }
    return 0;
}
