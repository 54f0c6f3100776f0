// The machine's registration of the security components, as the package's post-install step runs
// it: per class the library beside the program that serves it best.
#pragma once

#include <string>

namespace vnapp {

// DllRegisterServer of each class's library in binDir (the real component when it is there, else
// the simulated one). Prints what it registered; 0 when every class is registered, else 1.
int RegisterMachineComponents(const std::string& binDir);

}  // namespace vnapp
