// VnSecOptRes.dll: the string table and dialog templates of VnSecOpt. Constant data only.
//
// Layout grid (dialog units): 7 DLU margins, 14 DLU high edits, combo boxes and buttons, 10 DLU check
// boxes, 8 DLU labels placed 3 DLU below the top of the control they name, buttons 50 x 14 with
// 4 DLU between them, right-aligned along the bottom. Both pages are 270 x 189 so that they fit the
// display area of the main dialog's 286 x 214 tab control with room to spare.
#include <vnwin32/commctrl.h>
#include <vnwin32/resfmt.h>
#include <vnwin32/winuser.h>

#include "ResourceIds.h"

namespace {

// Lays out the strings and dialogs of a resource library as constant tables and exports one
// directory that leads to them. The style constants feed the item arrays, each item array is named
// by a row of kDialogs, and VnResourceDirectory points at kStrings and kDialogs with their
// lengths. All links are plain pointers into this module, so they hold only while the library
// stays loaded. Rows are positional: a value added or dropped in the middle of one shifts the
// meaning of those after it.
constexpr WORD kStatic = 0xFFFF;  // IDC_STATIC as a template stores it
constexpr WORD kHelp = 57670;     // ID_HELP

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// Labels have no WS_TABSTOP, so the mnemonic of a label such as "&Key length:" moves the focus to
// the next control that takes it. A label therefore has to stand directly before its control in
// the item array.
constexpr DWORD kLabel = kChild | SS_LEFT;
constexpr DWORD kPush = kChild | WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD kDefPush = kChild | WS_TABSTOP | BS_DEFPUSHBUTTON;
// The automatic style flips the check mark on a click by itself; with BS_CHECKBOX the dialog's
// code would have to do it.
constexpr DWORD kCheck = kChild | WS_TABSTOP | BS_AUTOCHECKBOX;
// ES_AUTOHSCROLL lets the text scroll sideways; without it typing would stop at the width of the
// box.
constexpr DWORD kEdit = kChild | WS_TABSTOP | WS_BORDER | ES_LEFT | ES_AUTOHSCROLL;
constexpr DWORD kDropList = kChild | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;

// DS_CENTER places the dialog, which is why its rows in kDialogs can leave x and y at 0.
// DS_SETFONT goes with the font name and point size in the row.
constexpr DWORD kModal = DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;
// A page is a child window without frame or caption, so its rows carry no title. DS_CONTROL lets
// the Tab key pass between the page's controls and those of the dialog around it.
constexpr DWORD kPage = DS_CONTROL | DS_SETFONT | WS_CHILD;

// Dialog units are measured from the font, so another name or size here rescales every control of
// all five dialogs.
constexpr const WCHAR* kFont = u"DejaVu Sans";
constexpr WORD kPointSize = 8;

// Adjacent literals join into one text, so the space at the end of a broken line belongs to the
// message. IDS_NO_ID_SELECTED quotes the caption of the IDC_ATTACH_SIGNATURE check box; change the
// two together.
const VNSTRINGENTRY kStrings[] = {
    {IDS_COMMAND_LOCAL_NAME, u"SECURITYOPTIONS"},
    {IDS_HELP_ADVANCED, u"SecurityOptions_AdvancedOptionsDialog"},
    {IDS_HELP_SECURITY_OPTIONS, u"SecurityOptions_SecurityOptionsDialog"},
    {IDS_CONTEXT_HELP_PREFIX, u"VnSecOpt"},
    {IDS_TAB_PASSWORD, u"Password"},
    {IDS_TAB_DIGSIG, u"Digital Signatures"},
    {IDS_TIMESERVER_FAIL_CAPTION, u"Time Server"},
    {IDS_COLUMN_SUBJECT, u"Issued To"},
    {IDS_COLUMN_ISSUER, u"Issued By"},
    {IDS_COLUMN_DATE, u"Expiration Date"},
    {IDS_TIMESTAMP_NONE, u"No time stamp"},
    {IDS_TIMESTAMP_NO_SERVER, u"Time of this computer"},
    {IDS_TIMESERVER_FAIL, u"The time server cannot be reached."},
    {IDS_TIMESERVER_OK, u"The time server is available."},
    {IDS_NO_ID_SELECTED_CAPTION, u"Digital Signatures"},
    {IDS_NO_ID_SELECTED,
     u"Select a digital ID to sign the drawing with, or clear \"Attach digital signature after saving "
     u"drawing\"."},
    {IDS_COMMENT_HINT, u"Type a comment for the signature (optional)"},
    {IDS_MISMATCH_CAPTION, u"Password Mismatch"},
    {IDS_MISMATCH, u"The confirmation does not match the password. Type the password again."},
    {IDS_PASSWORD_REMOVED_CAPTION, u"Password Removed"},
    {IDS_PASSWORD_REMOVED,
     u"The password has been removed. The drawing will no longer be encrypted when it is next saved."},
    {IDS_ADVANCED_NOTE,
     u"Longer keys give stronger protection. Not every computer offers every encryption type; a drawing "
     u"encrypted here opens only where the same type is available."},
    {IDS_NO_PROVIDER, u"No encryption provider is available on this computer, so the drawing password cannot be set."},
    {IDS_POLICY_UNREADABLE_CAPTION, u"Security Options"},
    {IDS_POLICY_UNREADABLE,
     u"The computer's security policy could not be read: its registry is busy or damaged. The Password page "
     u"is not shown this time; close the dialog and open it again later."},
    {IDS_NOTICE_LINK_TARGET, u"https://help.vnhost.invalid/security/digital-ids.html"},
};

// 136: Security Options (300 x 249)
const VNDLGITEM kSecurityOptionsItems[] = {
    {WC_TABCONTROLW, nullptr, IDC_MAIN_TAB, 7, 7, 286, 214, kChild | WS_TABSTOP | TCS_TABS, 0},
    {u"BUTTON", u"OK", IDOK, 135, 228, 50, 14, kDefPush, 0},
    {u"BUTTON", u"Cancel", IDCANCEL, 189, 228, 50, 14, kPush, 0},
    {u"BUTTON", u"&Help", kHelp, 243, 228, 50, 14, kPush, 0},
};

// 134: Password page (270 x 189)
const VNDLGITEM kPasswordItems[] = {
    {u"STATIC", u"&Password to open this drawing:", kStatic, 7, 7, 256, 8, kLabel, 0},
    {u"EDIT", nullptr, IDC_PASSWORD_EDIT, 7, 18, 256, 14, kEdit | ES_PASSWORD, 0},
    {u"BUTTON", u"&Encrypt drawing properties", IDC_ENCRYPT_PROPS, 7, 38, 256, 10, kCheck, 0},
    {u"STATIC", u"Current encryption type:", kStatic, 7, 60, 256, 8, kLabel, 0},
    {u"STATIC", u"(none)", IDC_PROVIDER_LABEL, 7, 71, 256, 8, kLabel | SS_NOPREFIX | SS_ENDELLIPSIS, 0},
    {u"BUTTON", u"&Advanced Options...", IDC_ADVANCED_BUTTON, 7, 85, 80, 14, kPush, 0},
    {u"STATIC",
     u"A password that is lost or forgotten cannot be recovered. Keep a list of passwords and their "
     u"drawings in a safe place.",
     kStatic, 7, 165, 256, 17, kLabel, 0},
};

// 129: Confirm Password (200 x 83)
const VNDLGITEM kConfirmItems[] = {
    {u"STATIC", u"&Type the password again to confirm it:", kStatic, 7, 7, 186, 8, kLabel, 0},
    {u"EDIT", nullptr, IDC_CONFIRM_EDIT, 7, 18, 186, 14, kEdit | ES_PASSWORD, 0},
    {u"STATIC", u"Passwords are case-sensitive.", kStatic, 7, 39, 186, 8, kLabel, 0},
    {u"BUTTON", u"OK", IDOK, 89, 62, 50, 14, kDefPush, 0},
    {u"BUTTON", u"Cancel", IDCANCEL, 143, 62, 50, 14, kPush, 0},
};

// 106: Advanced Options (260 x 171)
const VNDLGITEM kAdvancedItems[] = {
    {u"STATIC", u"&Choose an encryption type:", kStatic, 7, 7, 246, 8, kLabel, 0},
    {u"LISTBOX", nullptr, IDC_PROVIDER_LIST, 7, 18, 246, 72,
     kChild | WS_TABSTOP | WS_VSCROLL | WS_BORDER | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, 0},
    {u"STATIC", u"&Key length:", kStatic, 7, 99, 60, 8, kLabel, 0},
    {u"COMBOBOX", nullptr, IDC_KEY_LENGTH_COMBO, 71, 96, 60, 80, kDropList, 0},
    {u"STATIC", u"bits", kStatic, 135, 99, 30, 8, kLabel, 0},
    {u"STATIC", nullptr, IDC_ADVANCED_NOTE, 7, 116, 246, 26, kLabel, 0},
    {u"BUTTON", u"OK", IDOK, 95, 150, 50, 14, kDefPush, 0},
    {u"BUTTON", u"Cancel", IDCANCEL, 149, 150, 50, 14, kPush, 0},
    {u"BUTTON", u"&Help", kHelp, 203, 150, 50, 14, kPush, 0},
};

// 135: Digital signatures page (270 x 189)
const VNDLGITEM kDigSigItems[] = {
    {u"BUTTON", u"&Attach digital signature after saving drawing", IDC_ATTACH_SIGNATURE, 7, 7, 256, 10, kCheck, 0},
    {u"STATIC", u"&Select a digital ID (certificate):", IDC_STATIC_1011, 7, 23, 256, 8, kLabel, 0},
    {WC_LISTVIEWW, nullptr, IDC_DIGITAL_ID_LIST, 7, 34, 256, 74,
     kChild | WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 0},
    {u"BUTTON", u"Signature information", IDC_BUTTON_1000, 7, 114, 256, 68, kChild | BS_GROUPBOX, 0},
    {u"STATIC", u"&Get time stamp from:", IDC_STATIC_1008, 15, 131, 76, 8, kLabel, 0},
    {u"COMBOBOX", nullptr, IDC_TIMESERVER_COMBO, 95, 128, 160, 80, kDropList, 0},
    {u"STATIC", nullptr, IDC_TIMESERVER_STATUS, 95, 146, 160, 8, kLabel | SS_NOPREFIX | SS_ENDELLIPSIS, 0},
    {u"STATIC", u"C&omment:", IDC_STATIC_1010, 15, 163, 76, 8, kLabel, 0},
    {u"EDIT", nullptr, IDC_COMMENT_EDIT, 95, 160, 160, 14, kEdit, 0},
};

// Takes the length from the array's type, so a row added to an item array is counted without
// further edits: the five rows of kConfirmItems give 5. A pointer does not match the parameter and
// fails to compile.
template <class T, size_t N>
constexpr WORD Count(const T (&)[N])
{
    return static_cast<WORD>(N);
}

// Each row names its item array twice, once for the count and once for the pointer, and both must
// be the same array. Width and height have to agree with the items: in the 300 x 249 dialog the
// Help button ends at 243 + 50 = 293 and 228 + 14 = 242, which leaves the 7 unit margin on both
// sides.
const VNDLGTEMPLATE kDialogs[] = {
    {IDD_ADVANCED_OPTIONS, u"Advanced Options", kFont, kPointSize, 0, 0, 260, 171, kModal, Count(kAdvancedItems),
     kAdvancedItems},
    {IDD_CONFIRM_PASSWORD, u"Confirm Password", kFont, kPointSize, 0, 0, 200, 83, kModal, Count(kConfirmItems),
     kConfirmItems},
    {IDD_PASSWORD_TAB, nullptr, kFont, kPointSize, 0, 0, 270, 189, kPage, Count(kPasswordItems), kPasswordItems},
    {IDD_DIGSIG_TAB, nullptr, kFont, kPointSize, 0, 0, 270, 189, kPage, Count(kDigSigItems), kDigSigItems},
    {IDD_SECURITY_OPTIONS, u"Security Options", kFont, kPointSize, 0, 0, 300, 249, kModal, Count(kSecurityOptionsItems),
     kSecurityOptionsItems},
};

}  // namespace

// A const at namespace scope is local to its source file unless declared extern, which the extern
// "C" form does here; the visibility attribute keeps the symbol exported even when the library is
// built with hidden symbols. The tables above have internal linkage, so other modules reach them
// only through this object. Each count stands before the table it measures.
extern "C" __attribute__((visibility("default"))) const VNRESDIR VnResourceDirectory = {
    VNRES_MAGIC,
    VNRES_VERSION,
    sizeof(kStrings) / sizeof(kStrings[0]),
    kStrings,
    sizeof(kDialogs) / sizeof(kDialogs[0]),
    kDialogs,
};
