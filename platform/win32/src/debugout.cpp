// OutputDebugString: the platform hands the text to a debugger; here it goes to standard error and to
// the host's handler, so that a report from a component reaches the user where they look.
#include <cstdio>
#include <mutex>
#include <string>

#include <vnwin32/accounting.h>
#include <vnwin32/winbase.h>

#include "internal.h"

namespace {
std::mutex s_lock;
VnDebugOutputHandler s_handler = nullptr;
void* s_context = nullptr;

void Emit(const char* text)
{
    std::fputs(text, stderr);
    std::fflush(stderr);
    std::lock_guard<std::mutex> hold(s_lock);
    if (s_handler)
        s_handler(text, s_context);
}
}  // namespace

extern "C" {

void VnSetDebugOutputHandler(VnDebugOutputHandler handler, void* context)
{
    std::lock_guard<std::mutex> hold(s_lock);
    s_handler = handler;
    s_context = context;
}

void WINAPI OutputDebugStringA(LPCSTR lpOutputString)
{
    if (lpOutputString)
        Emit(lpOutputString);
}

void WINAPI OutputDebugStringW(LPCWSTR lpOutputString)
{
    if (!lpOutputString)
        return;
    Emit(vnwin32::toUtf8(vnwin32::wideView(lpOutputString)).c_str());
}

}  // extern "C"
