// The ZIP container of a drawing file: named parts in, named parts out. Reading checks the archive's
// consistency (ZIP_CHECKCONS) and every part's CRC, and bounds what it unpacks.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vndrawing {

class ZipParts {
public:
    using Parts = std::vector<std::pair<std::string, std::string>>;  // name, bytes; in archive order

    static bool Build(const Parts& parts, std::string& zip, std::string& why);

    enum class Status { Ok, NotZip, Damaged, TooLarge };
    // maxPartBytes bounds each unpacked part, maxParts the number of entries.
    static Status Parse(const std::string& zip, std::map<std::string, std::string>& parts, std::string& why,
                        size_t maxPartBytes, size_t maxParts);
};

}  // namespace vndrawing
