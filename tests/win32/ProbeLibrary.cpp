// A library that records its attach notification and carries a few resources.
#include <vnwin32/dllentry.h>
#include <vnwin32/resfmt.h>
#include <vnwin32/winbase.h>

namespace {
// Starts as something other than DLL_PROCESS_ATTACH, so a load that never ran DllMain is noticed.
DWORD s_reason = 0xFFFF;
HINSTANCE s_instance = nullptr;

const VNSTRINGENTRY kStrings[] = {
    {7, u"Seven"},
    {22, u"No time stamp"},
};

const VNDLGITEM kItems[] = {
    {u"BUTTON", u"OK", 1, 10, 10, 50, 14, 0x50010001, 0},
};

const VNDLGTEMPLATE kDialogs[] = {
    {130, u"Probe", u"MS Shell Dlg", 8, 0, 0, 200, 100, 0x80C800C0, 1, kItems},
};
}  // namespace

BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID)
{
    if (dwReason == DLL_PROCESS_ATTACH) {
        s_reason = dwReason;
        s_instance = hInstance;
    }
    return TRUE;
}

VN_EXPORT DWORD ProbeAttachReason() { return s_reason; }
VN_EXPORT HINSTANCE ProbeInstance() { return s_instance; }

// The 2 and the 1 are the entry counts of the table named after each, so adding a string or a
// dialog means raising the matching count.
VN_EXPORT const VNRESDIR VnResourceDirectory = {VNRES_MAGIC, VNRES_VERSION, 2, kStrings, 1, kDialogs};
