// vnhost's options: what the parser takes, --help shows and the manual page lists.
#include "HostOptions.h"

namespace vnapp {

namespace {

// Each entry gives the option's name, the word shown for its value and the help text;
// register-components has nullptr in the value's place because it takes none. The limits, defaults
// and exit codes are only described here: nothing in the table enforces 16 MiB or 2000000 seconds,
// so text and behaviour have to change together. Adjacent string literals are joined without a
// separator, so a text split over lines needs its own blank at the break.
constexpr vncli::Option kOptions[] = {
    {nullptr, "script", "FILE",
     "Run the script unattended, then exit: 0 when every line succeeded, 1 at the first failed line, 2 "
     "when the time ran out. A script has one instruction per line (vnhost.md); FILE must be a regular "
     "file of at most 16 MiB (anything else ends vnhost at once with 1)."},
    {nullptr, "shot", "DIR", "Save a PNG of every dialog and page as it is shown, as DIR/<template>-<n>.png; "
                             "the folder is created."},
    {nullptr, "registry", "DIR",
     "The registry folder, holding both hives (for tests and scripts: it bypasses the machine's folder). "
     "Without it VN_REGISTRY_DIR, else the user's and the machine's folders; a script gets a fresh, empty "
     "one that is deleted at exit."},
    {nullptr, "load", "MODULE", "Load a module at startup, before the script or the prompt; may be given more "
                                "than once. A bare file name is looked for beside the program."},
    {nullptr, "timeout", "SECONDS",
     "The longest time a script may run: a whole number from 0 (no limit) to 2000000; default 120."},
    {nullptr, "register-components",
     nullptr,
     "Register the security component libraries beside the program for the machine (per class the real "
     "component when it is installed, else the simulated one) and exit: 0 when every class is registered, "
     "1 when one could not be, 3 when the machine's registry may not be written (run it as root). Takes "
     "no other option but --registry."},
    vncli::kHelpOption,
    vncli::kVersionOption,
};

constexpr vncli::Program kProgram{
    "vnhost", "[OPTION]...",
    "The CAD host: a command prompt on the terminal and in its window, or a script that drives a whole "
    "session unattended.",
    kOptions};

}  // namespace

// Hands out a reference to the one constant object, which lives for the whole run, so callers may
// keep it without copying.
const vncli::Program& HostProgram()
{
    return kProgram;
}

}  // namespace vnapp
