// The shell's open verb, and the system colours.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <vnwin32/shellapi.h>
#include <vnwin32/winbase.h>
#include <vnwin32/winuser.h>

#include "internal.h"

extern char** environ;

namespace {

// One open request as ShellExecuteW received it: the file text is kept before any conversion to a
// POSIX path, and a null verb is stored as "open".
struct ShellRecord {
    std::u16string verb;
    std::u16string file;
    INT show;
};

// Guards s_recording and s_records, which callers may reach from several threads.
std::mutex s_mutex;
bool s_recording = false;
std::vector<ShellRecord> s_records;

constexpr ULONG_PTR kShellOk = 33;
constexpr ULONG_PTR kShellFileNotFound = 2;  // SE_ERR_FNF

// Call with s_mutex held, since it reads s_recording. The variable is read again on each call: "1"
// turns recording on, while an empty value or "0" leaves the choice to s_recording.
bool recordingRequested()
{
    const char* v = getenv("VN_SHELL_RECORD");
    return (v && *v && std::strcmp(v, "0") != 0) || s_recording;
}

// A URL goes to the opener as it is; anything else is a path in either separator.
std::string openerArgument(LPCWSTR file)
{
    const std::string text = vnwin32::toUtf8(vnwin32::wideView(file));
    const size_t colon = text.find("://");
    if (colon != std::string::npos && colon > 1)
        return text;
    if (text.rfind("mailto:", 0) == 0)
        return text;
    return vnwin32::toPosixPath(file);
}

}  // namespace

extern "C" {

HINSTANCE WINAPI ShellExecuteW(HWND, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR, LPCWSTR, INT nShowCmd)
{
    if (!lpFile || !*lpFile)
        return reinterpret_cast<HINSTANCE>(kShellFileNotFound);
    {
        // The lock covers the test and the append together, and is released before a process is
        // started.
        std::lock_guard lock(s_mutex);
        if (recordingRequested()) {
            s_records.push_back({std::u16string(vnwin32::wideView(lpOperation ? lpOperation : u"open")),
                                 std::u16string(vnwin32::wideView(lpFile)), nShowCmd});
            // Win32 callers take a result above 32 as success, so a recorded call looks to them
            // like a started one.
            return reinterpret_cast<HINSTANCE>(kShellOk);
        }
    }
    const std::string arg = openerArgument(lpFile);
    const bool isUrl = arg.find("://") != std::string::npos || arg.rfind("mailto:", 0) == 0;
    struct stat st {};
    // A missing file is reported here because the opener's own exit status is not passed back to
    // the caller.
    if (!isUrl && stat(arg.c_str(), &st) != 0)
        return reinterpret_cast<HINSTANCE>(kShellFileNotFound);
    // Started directly, never through a shell: the file name is one argument, whatever it holds.
    std::string program = "xdg-open";
    char* argv[] = {program.data(), const_cast<char*>(arg.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0)
        return reinterpret_cast<HINSTANCE>(kShellFileNotFound);
    // The child must be waited for or it stays a zombie. A detached thread does it so that the
    // caller does not block, and it holds pid by copy because this function returns first.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return reinterpret_cast<HINSTANCE>(kShellOk);
}

void VnShellSetRecording(BOOL on)
{
    std::lock_guard lock(s_mutex);
    s_recording = on != FALSE;
}

int VnShellRecordCount()
{
    std::lock_guard lock(s_mutex);
    return int(s_records.size());
}

// Copies record i, counted from 0 in order of arrival; each output may be null. FALSE means that i
// is out of range, and the outputs are then untouched.
BOOL VnShellGetRecord(int i, LPWSTR verb, int cchVerb, LPWSTR file, int cchFile, INT* showCmd)
{
    std::lock_guard lock(s_mutex);
    if (i < 0 || size_t(i) >= s_records.size())
        return FALSE;
    const ShellRecord& r = s_records[size_t(i)];
    auto copy = [](const std::u16string& text, LPWSTR dst, int cch) {
        if (!dst || cch <= 0)
            return;
        // The size counts the terminator: "open" needs 5 units, and with 3 the caller gets "op".
        const size_t n = std::min(text.size(), size_t(cch - 1));
        std::memcpy(dst, text.data(), n * sizeof(WCHAR));
        dst[n] = 0;
    };
    copy(r.verb, verb, cchVerb);
    copy(r.file, file, cchFile);
    if (showCmd)
        *showCmd = r.show;
    return TRUE;
}

void VnShellClearRecords()
{
    std::lock_guard lock(s_mutex);
    s_records.clear();
}

DWORD WINAPI GetSysColor(int nIndex)
{
    switch (nIndex) {
    case COLOR_BACKGROUND:
        return RGB(0, 120, 215);
    case COLOR_WINDOW:
        return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT:
        return RGB(0, 0, 0);
    case COLOR_HIGHLIGHT:
        return RGB(0, 120, 215);
    case COLOR_HIGHLIGHTTEXT:
        return RGB(255, 255, 255);
    case COLOR_BTNFACE:
        return RGB(240, 240, 240);
    case COLOR_GRAYTEXT:
        return RGB(109, 109, 109);
    case COLOR_BTNTEXT:
        return RGB(0, 0, 0);
    // An index without a colour gives 0, the same value as black.
    default:
        return 0;
    }
}

// The brush of a system colour is a fixed object whose only field holds the colour.
HBRUSH WINAPI GetSysColorBrush(int nIndex)
{
    static HBRUSH__ brushes[32];
    static std::once_flag once;
    // Filled once even when threads race here. The array is static, so the returned brushes stay
    // valid and the caller does not own them.
    std::call_once(once, [] {
        for (int i = 0; i < 32; ++i)
            brushes[i].unused = int(GetSysColor(i));
    });
    if (nIndex < 0 || nIndex >= 32)
        return nullptr;
    return &brushes[nIndex];
}

}  // extern "C"
