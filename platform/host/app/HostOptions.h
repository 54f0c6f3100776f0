// vnhost's options: what the parser takes, --help shows and the manual page lists.
#pragma once

#include <vncli/OptionTable.h>

namespace vnapp {

const vncli::Program& HostProgram();

}  // namespace vnapp
