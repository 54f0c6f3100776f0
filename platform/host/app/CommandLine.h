// vnhost's command line: the session's options, or a one-off mode (help, version, the machine's
// component registration).
#pragma once

#include <string>

#include "Session.h"

namespace vnapp {

enum class RunMode { Session, Help, Version, RegisterComponents };

struct CommandLine {
    RunMode mode = RunMode::Session;
    Options options;
    std::string helpText;
    std::string error;  // set when the arguments are refused
};

// Reads the arguments without needing an application object (the registry folder has to be
// chosen before the first registry call, and that comes before the application starts).
CommandLine ParseCommandLine(int argc, char** argv);

}  // namespace vnapp
