// vntsa's options: what the parser takes, --help shows and the manual page lists.
#pragma once

#include <vncli/OptionTable.h>

namespace vntsa {

const vncli::Program& ServiceProgram();

}  // namespace vntsa
