// A small module for the host program's own scenarios. VNTESTCMD writes a fixed record through the
// host database; VNTESTDLG runs a dialog (with a nested dialog and a message box) and, on OK, puts
// the edit box's text into the record's comment.
#include <HostApi.h>
#include <afxwin.h>

namespace {

const WCHAR kGroup[] = u"VNTEST";
constexpr UINT kMainTemplate = 200;
constexpr UINT kNestedTemplate = 201;
constexpr WORD kEdit = 1001, kNestedButton = 1002, kCheck = 1003, kAskButton = 1004;

const VNDLGITEM kMainItems[] = {
    {u"EDIT", nullptr, kEdit, 7, 7, 150, 14, WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0},
    {u"BUTTON", u"&Nested...", kNestedButton, 7, 26, 60, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0},
    {u"BUTTON", u"&Ask", kAskButton, 72, 26, 40, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0},
    {u"BUTTON", u"&Check", kCheck, 7, 45, 80, 10, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0},
    {u"BUTTON", u"OK", IDOK, 56, 62, 50, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
    {u"BUTTON", u"Cancel", IDCANCEL, 110, 62, 50, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0},
};
const VNDLGITEM kNestedItems[] = {
    {u"EDIT", nullptr, kEdit, 7, 7, 110, 14, WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0},
    {u"BUTTON", u"OK", IDOK, 7, 26, 50, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
    {u"BUTTON", u"Cancel", IDCANCEL, 67, 26, 50, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0},
};
// The last two fields of each row give the item count and the item array. The counts are written
// by hand, so 6 must match kMainItems and 3 must match kNestedItems whenever a control is added or
// removed.
const VNDLGTEMPLATE kTemplates[] = {
    {kMainTemplate, u"Test dialog", u"MS Shell Dlg", 8, 0, 0, 167, 83,
     WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, 6, kMainItems},
    {kNestedTemplate, u"Nested dialog", u"MS Shell Dlg", 8, 0, 0, 124, 47,
     WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, 3, kNestedItems},
};

// Looks the module up by its file name among those already loaded and takes no reference, so there
// is nothing to free. It yields null if the module was loaded under another file name.
HINSTANCE ModuleInstance() { return GetModuleHandleW(u"VnTestModule.vrx"); }

class NestedDialog : public CDialog {
public:
    NestedDialog() : CDialog(kNestedTemplate) { m_hResourceInstance = ModuleInstance(); }
    void OnOK() override {
        // The text is copied before the base OnOK ends the dialog. Once DoModal has returned, the
        // edit window is gone and the caller can only read m_text.
        GetDlgItemText(kEdit, m_text);
        CDialog::OnOK();
    }
    CString m_text;
};

class TestDialog : public CDialog {
public:
    TestDialog() : CDialog(kMainTemplate) { m_hResourceInstance = ModuleInstance(); }
    void OnOK() override {
        GetDlgItemText(kEdit, m_text);
        CDialog::OnOK();
    }
    CString m_text;

protected:
    // The main edit box is read after the nested dialog closes, and the nested text is joined to
    // it with a plus sign: "ab" here and "cd" there give "ab+cd". Cancelling the nested dialog
    // leaves the text as it was.
    void OnNested() {
        NestedDialog nested;
        if (nested.DoModal() != IDOK) return;
        CString text;
        GetDlgItemText(kEdit, text);
        SetDlgItemText(kEdit, text + u"+" + nested.m_text);
    }
    // Adds the answer to the end of the current text, so "ab" becomes "ab yes". Every result other
    // than IDYES counts as no.
    void OnAsk() {
        int answer = MessageBox(u"Add an answer?", u"Test question", MB_YESNO | MB_ICONQUESTION);
        CString text;
        GetDlgItemText(kEdit, text);
        SetDlgItemText(kEdit, text + (answer == IDYES ? u" yes" : u" no"));
    }
    DECLARE_MESSAGE_MAP()
};

// Ties the two extra buttons to their handlers; without an entry a click on them would do nothing.
// The check box needs none because BS_AUTOCHECKBOX makes it toggle itself, and OK and Cancel go
// through CDialog.
BEGIN_MESSAGE_MAP(TestDialog, CDialog)
ON_BN_CLICKED(kNestedButton, OnNested)
ON_BN_CLICKED(kAskButton, OnAsk)
END_MESSAGE_MAP()

void StoreComment(const WCHAR* serial, const WCHAR* comment) {
    VnDbHostApplicationServices* services = vndbHostApplicationServices();
    VnDbDatabase* db = services ? services->workingDatabase() : nullptr;
    // With no services object or no open database the command ends silently and stores nothing.
    if (!db) return;
    // Value initialisation zeroes every field, so those not set below reach the host as zero or
    // null.
    SecurityParams record{};
    record.size = sizeof record;
    record.flags = SECOPT_SIGN_DATA;
    record.certSerialNumber = SysAllocString(serial);
    record.comment = SysAllocString(comment);
    db->setSecurityParams(&record, true);
    // Both strings were allocated here, so they are released here, after the host call that takes
    // the record has returned.
    SysFreeString(record.certSerialNumber);
    SysFreeString(record.comment);
}

void TestCommand() { StoreComment(u"T-0001", u"written by VNTESTCMD"); }

void TestDialogCommand() {
    TestDialog dialog;
    // The dialog object outlives its window, so m_text still holds what OnOK copied. Any result
    // but IDOK leaves the drawing's record untouched.
    if (dialog.DoModal() == IDOK) StoreComment(u"T-0002", dialog.m_text);
}

// The registry hands back a general object, so its class is checked before the static_cast, which
// checks nothing itself. Null means either no entry or an entry of another class.
VnEdCommandStack* CommandStack() {
    VnRxObject* entry = vnrxSysRegistry()->at(u"VORN_REGISTERED_COMMANDS");
    if (!entry || !entry->isA()->isDerivedFrom(VnEdCommandStack::desc())) return nullptr;
    return static_cast<VnEdCommandStack*>(entry);
}

}  // namespace

// A const object at namespace scope is local to its source file unless declared extern, and the
// visibility attribute exports it even when the build hides symbols by default. The 2 in the
// definition below is the number of rows in kTemplates and must change with it.
extern "C" __attribute__((visibility("default"))) const VNRESDIR VnResourceDirectory;
extern "C" const VNRESDIR VnResourceDirectory = {VNRES_MAGIC, VNRES_VERSION, 0, nullptr, 2, kTemplates};

// The command stack is looked up on each message, so without one even messages that are otherwise
// ignored return an error. With a stack present, unknown messages return OK.
extern "C" __attribute__((visibility("default"))) uint32_t vnrxEntryPoint(uint32_t message, void*) {
    VnEdCommandStack* commands = CommandStack();
    if (!commands) return VNRX_RET_ERROR;
    if (message == VNRX_INIT_APP_MSG) {
        commands->addCommand(kGroup, u"VNTESTCMD", u"VNTESTCMD", 0, &TestCommand, nullptr, -1, nullptr, nullptr);
        commands->addCommand(kGroup, u"VNTESTDLG", u"VNTESTDLG", 0, &TestDialogCommand, nullptr, -1, nullptr, nullptr);
    } else if (message == VNRX_UNLOAD_APP_MSG) {
        // Removing the group takes out both commands at once, so the stack keeps no function
        // pointers into a module that is about to be unloaded.
        commands->removeGroup(kGroup);
    }
    return VNRX_RET_OK;
}

extern "C" __attribute__((visibility("default"))) uint32_t vnrxGetApiVersion() { return 1; }
