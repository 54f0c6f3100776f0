// The rule for every file the host reads whole: only a regular file (a FIFO, device or folder is
// refused without blocking on it), at most a given size, and a read error reported rather than
// taken for the end of the file.
#pragma once

#include <cstddef>
#include <string>

namespace vndrawing {

class RegularFile {
public:
    enum class Status { Ok, Missing, NotRegular, TooLarge, ReadFailed };

    // bytes holds the whole file on Ok; why says what went wrong otherwise.
    static Status Read(const std::string& path, size_t maxBytes, std::string& bytes, std::string& why);
};

}  // namespace vndrawing
