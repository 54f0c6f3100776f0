// vntsa's options: what the parser takes, --help shows and the manual page lists.
#include "OptionTable.h"

#include <string>

#include "Authority.h"

namespace vntsa {

// Builds the option list and program description on the first call and returns the same object
// from then on. main passes it both to the parser and to the help printer, so an option added here
// is accepted and documented in one step. The help string, the list and the program are statics
// because they are tied together by pointers, which must stay valid after the return.
const vncli::Program& ServiceProgram()
{
    // The fault names come from the table that parses them.
    static const std::string faultHelp = std::string("Answer wrongly: ") + FaultNames() + ".";
    // The names stand here without dashes, and main looks them up by the same spelling with has()
    // and value(), so a renamed option must change in both places.
    static const vncli::Option options[] = {
        {nullptr, "port", "N", "Listen on port N of 127.0.0.1 (default 0: any free port)."},
        {nullptr, "port-file", "FILE", "Write the port there once listening."},
        {nullptr, "ca-out", "FILE", "Write the test CA certificate (PEM) there, for TimeStampAnchors."},
        {nullptr, "key", "FILE", "Sign with this private key (PEM) and the certificate of --cert instead of "
                                 "generated ones."},
        {nullptr, "cert", "FILE", "The signing certificate (PEM) for --key; more certificates in FILE are its "
                                  "chain, sent in every token."},
        {nullptr, "lifetime", "N", "The generated time-stamping certificate expires N seconds after start "
                                   "(default: a year)."},
        {nullptr, "fault", "NAME", faultHelp.c_str()},
        vncli::kHelpOption,
        vncli::kVersionOption,
    };
    static const vncli::Program program{
        "vntsa", "[OPTION]...",
        "A time-stamp service (RFC 3161 over HTTP) on 127.0.0.1, for tests and demonstrations. It prints "
        "\"vntsa: serving http://127.0.0.1:PORT/\" when ready, and ends on SIGTERM or when the process that "
        "started it ends.",
        options};
    return program;
}

}  // namespace vntsa
