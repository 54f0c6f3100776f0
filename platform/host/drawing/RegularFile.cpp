#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vndrawing {

namespace {
std::string Larger(size_t maxBytes)
{
    return maxBytes % (1u << 20) == 0 ? "larger than " + std::to_string(maxBytes >> 20) + " MB"
                                      : "larger than " + std::to_string(maxBytes) + " bytes";
}
}  // namespace

RegularFile::Status RegularFile::Read(const std::string& path, size_t maxBytes, std::string& bytes, std::string& why)
{
    bytes.clear();
    // Non-blocking, so that a FIFO without a writer does not hang the open.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = std::strerror(errno);
        return Status::Missing;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        why = S_ISDIR(st.st_mode) ? "a folder, not a regular file" : "not a regular file";
        return Status::NotRegular;
    }
    if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        close(fd);
        why = Larger(maxBytes);
        return Status::TooLarge;
    }
    // Straight into one buffer of the size the file says, at most one byte past the limit
    // whatever the size said (the file may grow meanwhile).
    bytes.resize(static_cast<size_t>(st.st_size) + 1);
    size_t got = 0;
    while (got < bytes.size()) {
        if (got == bytes.size() - 1 && bytes.size() <= maxBytes)
            bytes.resize(std::min(maxBytes + 1, bytes.size() + (size_t(1) << 20)));  // it grew
        const ssize_t n = read(fd, &bytes[got], bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = std::string("cannot be read: ") + std::strerror(errno);
            close(fd);
            bytes.clear();
            return Status::ReadFailed;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    close(fd);
    if (bytes.size() > maxBytes) {
        bytes.clear();
        why = Larger(maxBytes);
        return Status::TooLarge;
    }
    return Status::Ok;
}

}  // namespace vndrawing
