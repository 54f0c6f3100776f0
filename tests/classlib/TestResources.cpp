// Dialog templates and strings for the class-library tests.
#include <vnwin32/windows.h>

#include "TestIds.h"

namespace {

// Without WS_TABSTOP, so the labels that use it are passed over by Tab; the other controls use
// kTab.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kTab = WS_CHILD | WS_VISIBLE | WS_TABSTOP;

// The order of the rows is the tab order. The focus tests rely on the edit being first and the
// password field next, so new tab stops belong after those two.
const VNDLGITEM kControls[] = {
    {u"EDIT", u"", IDC_EDIT, 7, 7, 120, 14, kTab | ES_AUTOHSCROLL, 0},
    {u"EDIT", u"", IDC_PASSWORD, 7, 25, 120, 14, kTab | ES_PASSWORD, 0},
    {u"BUTTON", u"&Check", IDC_CHECK, 7, 43, 120, 10, kTab | BS_AUTOCHECKBOX, 0},
    {u"COMBOBOX", nullptr, IDC_COMBO, 7, 57, 120, 80, kTab | CBS_DROPDOWNLIST | WS_VSCROLL, 0},
    {u"COMBOBOX", nullptr, IDC_SORTED_COMBO, 7, 75, 120, 80, kTab | CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL, 0},
    {u"LISTBOX", nullptr, IDC_LIST, 135, 7, 100, 50, kTab | LBS_NOTIFY | WS_VSCROLL, 0},
    {u"SysListView32", u"", IDC_LISTVIEW, 135, 60, 150, 60, kTab | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 0},
    {u"SysTabControl32", u"", IDC_TAB, 7, 125, 278, 40, kTab, 0},
    {u"STATIC", u"&Label", IDC_LABEL, 7, 170, 120, 8, kChild, 0},
    {u"EDIT", u"", IDC_MULTI, 135, 170, 150, 20, kTab | ES_MULTILINE | ES_WANTRETURN, 0},
    {u"BUTTON", u"Nested", IDC_NESTED, 7, 200, 50, 14, kTab | BS_PUSHBUTTON, 0},
    {u"BUTTON", u"OK", IDOK, 180, 200, 50, 14, kTab | BS_DEFPUSHBUTTON, 0},
    {u"BUTTON", u"Cancel", IDCANCEL, 235, 200, 50, 14, kTab | BS_PUSHBUTTON, 0},
};

const VNDLGITEM kNested[] = {
    {u"EDIT", u"", IDC_NESTED_EDIT, 7, 7, 120, 14, kTab | ES_AUTOHSCROLL, 0},
    {u"BUTTON", u"OK", IDOK, 7, 30, 50, 14, kTab | BS_DEFPUSHBUTTON, 0},
    {u"BUTTON", u"Cancel", IDCANCEL, 62, 30, 50, 14, kTab | BS_PUSHBUTTON, 0},
};

// Has no buttons of its own: OK and Cancel belong to the host dialog around the page.
const VNDLGITEM kPage[] = {
    {u"EDIT", u"", IDC_PAGE_EDIT, 7, 7, 120, 14, kTab | ES_AUTOHSCROLL, 0},
    {u"STATIC", u"Page", IDC_PAGE_LABEL, 7, 25, 120, 8, kChild, 0},
};

// The tab tests depend on this order: tab control, OK, Cancel, with the page's edit visited right
// after the tab control.
const VNDLGITEM kHost[] = {
    {u"SysTabControl32", u"", IDC_TAB, 7, 7, 200, 100, kTab, 0},
    {u"BUTTON", u"OK", IDOK, 100, 115, 50, 14, kTab | BS_DEFPUSHBUTTON, 0},
    {u"BUTTON", u"Cancel", IDCANCEL, 155, 115, 50, 14, kTab | BS_PUSHBUTTON, 0},
};

// Style of the top-level dialogs. The page template below uses WS_CHILD and DS_CONTROL instead,
// because it lives inside another window, and leaves out WS_VISIBLE so that its host decides when
// to show it.
constexpr DWORD kPopup = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;

// The item counts are computed from the arrays, so a control can be added to a table above without
// a change here.
const VNDLGTEMPLATE kDialogs[] = {
    {IDD_CONTROLS, u"Controls", u"MS Shell Dlg", 8, 0, 0, 292, 220, kPopup, sizeof(kControls) / sizeof(kControls[0]), kControls},
    {IDD_NESTED, u"Nested", u"MS Shell Dlg", 8, 0, 0, 140, 50, kPopup, sizeof(kNested) / sizeof(kNested[0]), kNested},
    {IDD_PAGE, nullptr, u"MS Shell Dlg", 8, 0, 0, 180, 60, WS_CHILD | DS_CONTROL | DS_SETFONT, sizeof(kPage) / sizeof(kPage[0]), kPage},
    {IDD_HOST, u"Host", u"MS Shell Dlg", 8, 0, 0, 214, 135, kPopup, sizeof(kHost) / sizeof(kHost[0]), kHost},
};

// The adjacent literals of the long entry join into one string without line breaks.
const VNSTRINGENTRY kStrings[] = {
    {IDS_HELLO, u"Hello"},
    {IDS_LONG, u"A string that is longer than the first guess of a buffer, so that loading it needs a larger one: "
               u"0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"
               u"0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"},
};

}  // namespace

// Exported under its plain C name, so that it can be found by symbol in the built library. The
// values are positional: each count comes just before the table it belongs to, strings first and
// then dialogs.
extern "C" __attribute__((visibility("default"))) const VNRESDIR VnResourceDirectory = {
    VNRES_MAGIC, VNRES_VERSION, sizeof(kStrings) / sizeof(kStrings[0]), kStrings, sizeof(kDialogs) / sizeof(kDialogs[0]), kDialogs,
};
