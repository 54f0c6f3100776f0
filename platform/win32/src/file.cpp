// File handles over POSIX descriptors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string>

#include <vnwin32/winbase.h>

#include "internal.h"

#ifndef TRUNCATE_EXISTING
// Used only when the included headers leave it undefined. CreateFileW has it as a case label
// beside the other dispositions, so its value must differ from theirs or the switch won't compile.
#define TRUNCATE_EXISTING 5
#endif

namespace {

// Implements Win32-style file handles on POSIX descriptors. CreateFileW opens the path, wraps the
// descriptor in a heap object and enters its address in a shared set; that address is the handle.
// The read, write, seek, size and type calls first look the handle up in the set and fail with
// ERROR_INVALID_HANDLE if it is not there. CloseHandle takes the entry out, closes the descriptor
// and frees the object, and offers handles it does not know to the registry transaction and event
// code.
struct FileObject {
    int fd;
    DWORD type;
};

// Only a regular file is a disk file here: a block device is no place to read a list from.
DWORD fileTypeOf(const struct stat& st)
{
    if (S_ISREG(st.st_mode))
        return FILE_TYPE_DISK;
    if (S_ISCHR(st.st_mode))
        return FILE_TYPE_CHAR;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        return FILE_TYPE_PIPE;
    return FILE_TYPE_UNKNOWN;
}

// Guards s_files alone. It is released before the system calls on a descriptor, so a slow read on
// one handle does not hold up the others.
std::mutex s_mutex;
std::set<FileObject*> s_files;

// Compares addresses without dereferencing the handle, so null or INVALID_HANDLE_VALUE simply
// yields nullptr.
FileObject* lookup(HANDLE h)
{
    std::lock_guard lock(s_mutex);
    auto it = s_files.find(static_cast<FileObject*>(h));
    return it == s_files.end() ? nullptr : *it;
}

DWORD errorFromErrno(int err, const std::string& path)
{
    switch (err) {
    // ENOENT does not tell a missing file from a missing folder, so the parent is checked. For
    // "/a/b.txt" that is "/a": if it is a directory the file is missing, otherwise the path is.
    // "b.txt" checks "." and "/b.txt" checks "/".
    case ENOENT: {
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        struct stat st {};
        return (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENXIO:
        return ERROR_PIPE_NOT_CONNECTED;  // a FIFO opened for writing that nobody reads
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                          DWORD dwCreationDisposition, DWORD, HANDLE)
{
    if (!lpFileName || !*lpFileName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const std::string path = vnwin32::toPosixPath(lpFileName);
    // With neither access bit set, the flags below fall back to O_RDONLY.
    const bool reading = dwDesiredAccess & GENERIC_READ;
    const bool writing = dwDesiredAccess & GENERIC_WRITE;
    // A FIFO would block open until a writer comes, so every open is non-blocking; only regular
    // files go back to blocking reads.
    int flags = O_CLOEXEC | O_NONBLOCK | ((reading && writing) ? O_RDWR : writing ? O_WRONLY : O_RDONLY);
    switch (dwCreationDisposition) {
    case CREATE_NEW:
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_EXISTING:
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        flags |= O_TRUNC;
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Must run before open: O_CREAT may make the file, and afterwards a new file would look like
    // an existing one.
    struct stat before {};
    const bool existed = stat(path.c_str(), &before) == 0;
    const int fd = open(path.c_str(), flags, 0644);
    if (fd < 0) {
        SetLastError(errorFromErrno(errno, path));
        return INVALID_HANDLE_VALUE;
    }
    struct stat st {};
    // A directory can be opened read-only without an error, so it is turned away here with the
    // code that EISDIR gives.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    const DWORD type = fileTypeOf(st);
    // Pipes and character devices stay non-blocking, which is why ReadFile has to handle EAGAIN.
    if (type == FILE_TYPE_DISK) {
        const int fl = fcntl(fd, F_GETFL);
        if (fl >= 0)
            fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
    auto* f = new FileObject{fd, type};
    {
        std::lock_guard lock(s_mutex);
        s_files.insert(f);
    }
    // The platform reports an existing file that CREATE_ALWAYS / OPEN_ALWAYS opened.
    const bool reportExisting =
        existed && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS);
    SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return f;
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED)
{
    // Cleared first, so that the early failures below report zero bytes.
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = 0;
    FileObject* f = lookup(hFile);
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!lpBuffer && nNumberOfBytesToRead) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD total = 0;
    // Loops because read may return less than asked. If a pipe with an open writer holds 10 bytes
    // and 100 are wanted, the first pass gets 10 and the next meets EAGAIN: the call fails with
    // ERROR_NO_DATA but still reports 10.
    while (total < nNumberOfBytesToRead) {
        const ssize_t n = read(f->fd, static_cast<char*>(lpBuffer) + total, nNumberOfBytesToRead - total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            SetLastError(errno == EISDIR                             ? ERROR_ACCESS_DENIED
                         : (errno == EAGAIN || errno == EWOULDBLOCK) ? ERROR_NO_DATA
                                                                     : ERROR_INVALID_HANDLE);
            if (lpNumberOfBytesRead)
                *lpNumberOfBytesRead = total;
            return FALSE;
        }
        if (n == 0)
            break;  // end of file: success with fewer bytes
        total += DWORD(n);
    }
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = total;
    return TRUE;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED)
{
    if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = 0;
    FileObject* f = lookup(hFile);
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DWORD total = 0;
    while (total < nNumberOfBytesToWrite) {
        const ssize_t n = write(f->fd, static_cast<const char*>(lpBuffer) + total, nNumberOfBytesToWrite - total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // EBADF on a handle found in the set is what a descriptor opened only for reading
            // gives, hence access denied.
            SetLastError(errno == EBADF ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE);
            if (lpNumberOfBytesWritten)
                *lpNumberOfBytesWritten = total;
            return FALSE;
        }
        total += DWORD(n);
    }
    if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = total;
    return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod)
{
    FileObject* f = lookup(hFile);
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    // The low half goes through uint32_t so that its sign does not spill over the high half: high
    // 1 with low -1 gives 0x1FFFFFFFF. Without a high half the low one is signed, and -10 moves
    // back ten bytes.
    int64_t distance = lpDistanceToMoveHigh
                           ? int64_t((uint64_t(uint32_t(*lpDistanceToMoveHigh)) << 32) | uint32_t(lDistanceToMove))
                           : int64_t(lDistanceToMove);
    int64_t origin = 0;
    if (dwMoveMethod == FILE_CURRENT) {
        origin = lseek(f->fd, 0, SEEK_CUR);
    } else if (dwMoveMethod == FILE_END) {
        struct stat st {};
        origin = fstat(f->fd, &st) == 0 ? st.st_size : -1;
    } else if (dwMoveMethod != FILE_BEGIN) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // A pipe has no position, so FILE_CURRENT ends here with -1 from lseek.
    if (origin < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    const int64_t target = origin + distance;
    if (target < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    // Without a high half the result must fit 32 bits and differ from INVALID_SET_FILE_POINTER
    // (0xFFFFFFFF). Checking before the seek leaves the position unchanged on failure.
    if (!lpDistanceToMoveHigh && target > 0xFFFFFFFELL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (lseek(f->fd, target, SEEK_SET) < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (lpDistanceToMoveHigh)
        *lpDistanceToMoveHigh = LONG(target >> 32);
    // A valid low half can equal INVALID_SET_FILE_POINTER, as for 0x1FFFFFFFF; the cleared error
    // lets the caller tell that from a failure.
    SetLastError(ERROR_SUCCESS);
    return DWORD(target & 0xFFFFFFFF);
}

DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh)
{
    FileObject* f = lookup(hFile);
    struct stat st {};
    if (!f || fstat(f->fd, &st) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    // A file of 5368709120 bytes (0x140000000) gives 1 here and returns 0x40000000.
    if (lpFileSizeHigh)
        *lpFileSizeHigh = DWORD(uint64_t(st.st_size) >> 32);
    SetLastError(ERROR_SUCCESS);
    return DWORD(uint64_t(st.st_size) & 0xFFFFFFFF);
}

// Answers with the type recorded at open. FILE_TYPE_UNKNOWN is also the answer for a block device,
// so the last error tells it from a bad handle.
DWORD WINAPI GetFileType(HANDLE hFile)
{
    FileObject* f = lookup(hFile);
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FILE_TYPE_UNKNOWN;
    }
    SetLastError(ERROR_SUCCESS);
    return f->type;
}

BOOL WINAPI CloseHandle(HANDLE hObject)
{
    FileObject* f = nullptr;
    {
        // Finding and erasing under one lock lets just one of two concurrent closes of a handle
        // obtain the object; the other finds no entry.
        std::lock_guard lock(s_mutex);
        auto it = s_files.find(static_cast<FileObject*>(hObject));
        if (it != s_files.end()) {
            f = *it;
            s_files.erase(it);
        }
    }
    if (!f) {
        if (vnwin32::closeRegistryTransaction(hObject) || vnwin32::closeEvent(hObject))
            return TRUE;
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    close(f->fd);
    delete f;
    return TRUE;
}

}  // extern "C"
