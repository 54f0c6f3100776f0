// Where the host installation lives: the folder of the host's own libraries.
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "HostState.h"

namespace vnhost::detail {

std::u16string HostFolder()
{
    if (const char* bin = std::getenv("VN_BIN_DIR"); bin && *bin)
        return FromUtf8(bin);
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&HostFolder), &info) && info.dli_fname) {
        std::string path = info.dli_fname;
        auto slash = path.rfind('/');
        if (slash != std::string::npos)
            return FromUtf8(path.substr(0, slash));
    }
    return u".";
}

}  // namespace vnhost::detail
