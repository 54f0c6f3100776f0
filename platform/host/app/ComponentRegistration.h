// The machine's registration of the security components, as the package's post-install step runs
// it: per class the library beside the program that serves it best.
#pragma once

#include <string>

namespace vnapp {

// The exit code when the machine's registry may not be written (not root).
constexpr int kRegistrationDenied = 3;

// DllRegisterServer of each class's library in binDir (the real component when it is there, else
// the simulated one). Prints what it registered; 0 when every class is registered,
// kRegistrationDenied when the machine's registry may not be written, else 1.
int RegisterMachineComponents(const std::string& binDir);

}  // namespace vnapp
