// The ZIP container of a drawing file: named parts in, named parts out. Reading checks the archive's
// consistency (ZIP_CHECKCONS), then every entry's name and declared size from the central directory
// before anything is unpacked, then every part's real size and CRC while unpacking.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vndrawing {

class ZipParts {
public:
    using Parts = std::vector<std::pair<std::string, std::string>>;  // name, bytes; in archive order
    struct Entry {
        std::string name;
        std::string_view bytes;  // not copied: it must outlive Build
        bool store = false;      // no deflate (for data that does not compress, such as ciphertext)
    };

    static bool Build(const std::vector<Entry>& entries, std::string& zip, std::string& why);
    // The archive's bytes handed to sink in order; a false from sink stops the build.
    using Sink = std::function<bool(const char* data, size_t size)>;
    static bool Build(const std::vector<Entry>& entries, const Sink& sink, std::string& why);
    static bool Build(const Parts& parts, std::string& zip, std::string& why);  // every part deflated

    struct Limits {
        size_t maxParts = 16;
        size_t maxPartBytes = 0;   // each unpacked part
        size_t maxTotalBytes = 0;  // all unpacked parts together
        std::vector<std::string> names;  // the only names allowed; empty: any
    };
    enum class Status { Ok, NotZip, Damaged, TooLarge, UnknownName };
    // names, when given, receives every entry's name from the central directory, also on failure.
    static Status Parse(const std::string& zip, std::map<std::string, std::string>& parts, std::string& why,
                        const Limits& limits, std::vector<std::string>* names = nullptr);
    static Status Parse(const std::string& zip, std::map<std::string, std::string>& parts, std::string& why,
                        size_t maxPartBytes, size_t maxParts);
};

}  // namespace vndrawing
