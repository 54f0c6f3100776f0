// The resource module's content: every string the module loads, and the controls, classes and styles
// that the dialogs' code depends on.
#include <string>
#include <vector>

#include <FakeHost.h>
#include <ResourceIds.h>

namespace {

using ResourceModuleTest = FakeHostTest;

// Returns null when the module has no dialog with this id. The template is part of the loaded
// module, so the caller must not free it and may use it only while the module stays loaded.
const VNDLGTEMPLATE* Template(HMODULE module, WORD id) {
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(id), RT_DIALOG);
    return resource != nullptr ? static_cast<const VNDLGTEMPLATE*>(LockResource(LoadResource(module, resource)))
                               : nullptr;
}

// Returns the first control with this id, or null if there is none. The dialog must not be null,
// which is why the tests check the template before they call this.
const VNDLGITEM* Item(const VNDLGTEMPLATE* dialog, WORD id) {
    for (WORD i = 0; i < dialog->itemCount; ++i)
        if (dialog->items[i].id == id)
            return &dialog->items[i];
    return nullptr;
}

TEST_F(ResourceModuleTest, EveryStringIsPresent) {
    const UINT ids[] = {10, 11, 13, 14, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 36, 37, 38, 1038};
    // Called for its effect: the resource module has to be loaded before ResourceString can find
    // anything in it.
    LoadResourceLibrary();
    for (UINT id : ids)
        EXPECT_FALSE(ResourceString(id).empty()) << id;
    EXPECT_EQ(ResourceString(IDS_COMMAND_LOCAL_NAME), u"SECURITYOPTIONS");
}

TEST_F(ResourceModuleTest, ControlsHaveTheirClassesAndStyles) {
    // One expected control. The two masks are tested separately, so a style bit named in neither
    // of them may be set or clear without failing the test.
    struct Control {
        WORD dialog;
        WORD id;
        const char16_t* windowClass;
        DWORD required;   // style bits that must be set
        DWORD forbidden;  // style bits that must be clear
    };
    // A plain push button has type 0, which no required bit can express, so it is described by
    // forbidding the whole of BS_TYPEMASK. The sort styles are forbidden because they would
    // reorder entries away from the order in which the code adds them.
    const Control controls[] = {
        {IDD_SECURITY_OPTIONS, IDC_MAIN_TAB, u"SysTabControl32", WS_CHILD | WS_VISIBLE, 0},
        {IDD_SECURITY_OPTIONS, IDOK, u"BUTTON", BS_DEFPUSHBUTTON, 0},
        {IDD_SECURITY_OPTIONS, IDCANCEL, u"BUTTON", 0, BS_TYPEMASK},
        {IDD_SECURITY_OPTIONS, 57670, u"BUTTON", 0, BS_TYPEMASK},
        {IDD_PASSWORD_TAB, IDC_PROVIDER_LABEL, u"STATIC", 0, 0},
        {IDD_PASSWORD_TAB, IDC_ADVANCED_BUTTON, u"BUTTON", WS_TABSTOP, BS_TYPEMASK},
        {IDD_PASSWORD_TAB, IDC_ENCRYPT_PROPS, u"BUTTON", BS_AUTOCHECKBOX, 0},
        {IDD_PASSWORD_TAB, IDC_PASSWORD_EDIT, u"EDIT", ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP, ES_MULTILINE},
        {IDD_CONFIRM_PASSWORD, IDC_CONFIRM_EDIT, u"EDIT", ES_PASSWORD | WS_TABSTOP, ES_MULTILINE},
        {IDD_CONFIRM_PASSWORD, IDOK, u"BUTTON", BS_DEFPUSHBUTTON, 0},
        {IDD_CONFIRM_PASSWORD, IDCANCEL, u"BUTTON", 0, BS_TYPEMASK},
        {IDD_ADVANCED_OPTIONS, IDC_PROVIDER_LIST, u"LISTBOX", LBS_NOTIFY, LBS_SORT},
        {IDD_ADVANCED_OPTIONS, IDC_KEY_LENGTH_COMBO, u"COMBOBOX", CBS_DROPDOWNLIST, CBS_SORT},
        {IDD_ADVANCED_OPTIONS, IDC_ADVANCED_NOTE, u"STATIC", 0, 0},
        {IDD_ADVANCED_OPTIONS, IDOK, u"BUTTON", BS_DEFPUSHBUTTON, 0},
        {IDD_ADVANCED_OPTIONS, IDCANCEL, u"BUTTON", 0, BS_TYPEMASK},
        {IDD_ADVANCED_OPTIONS, 57670, u"BUTTON", 0, BS_TYPEMASK},
        {IDD_DIGSIG_TAB, IDC_ATTACH_SIGNATURE, u"BUTTON", BS_AUTOCHECKBOX, 0},
        {IDD_DIGSIG_TAB, IDC_STATIC_1011, u"STATIC", 0, 0},
        {IDD_DIGSIG_TAB, IDC_DIGITAL_ID_LIST, u"SysListView32", LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
         LVS_NOSORTHEADER | LVS_SORTASCENDING | LVS_SORTDESCENDING},
        {IDD_DIGSIG_TAB, IDC_BUTTON_1000, u"BUTTON", BS_GROUPBOX, 0},
        {IDD_DIGSIG_TAB, IDC_STATIC_1008, u"STATIC", 0, 0},
        {IDD_DIGSIG_TAB, IDC_TIMESERVER_COMBO, u"COMBOBOX", CBS_DROPDOWNLIST, CBS_SORT},
        {IDD_DIGSIG_TAB, IDC_TIMESERVER_STATUS, u"STATIC", 0, 0},
        {IDD_DIGSIG_TAB, IDC_STATIC_1010, u"STATIC", 0, 0},
        {IDD_DIGSIG_TAB, IDC_COMMENT_EDIT, u"EDIT", WS_TABSTOP, ES_PASSWORD},
    };
    HMODULE module = LoadResourceLibrary();
    for (const Control& c : controls) {
        // Names the dialog and the control in a failure message, as all rows share the same
        // checks.
        SCOPED_TRACE(std::to_string(c.dialog) + "/" + std::to_string(c.id));
        const VNDLGTEMPLATE* dialog = Template(module, c.dialog);
        ASSERT_NE(dialog, nullptr);
        const VNDLGITEM* item = Item(dialog, c.id);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(std::u16string(item->windowClass), c.windowClass);
        // Compares with the full mask rather than with non-zero, so each of the combined bits must
        // be present.
        EXPECT_EQ(item->style & c.required, c.required);
        EXPECT_EQ(item->style & c.forbidden, 0u);
        // Applies to every row, so the table does not have to repeat WS_CHILD.
        EXPECT_EQ(item->style & WS_CHILD, static_cast<DWORD>(WS_CHILD));
    }
}

TEST_F(ResourceModuleTest, DialogsAreLaidOutWithinTheirMargins) {
    HMODULE module = LoadResourceLibrary();
    // Looked up before the loop because the size of its tab control limits the two pages checked
    // there.
    const VNDLGTEMPLATE* main = Template(module, IDD_SECURITY_OPTIONS);
    ASSERT_NE(main, nullptr);
    const VNDLGITEM* tab = Item(main, IDC_MAIN_TAB);
    ASSERT_NE(tab, nullptr);

    for (WORD id : {IDD_ADVANCED_OPTIONS, IDD_CONFIRM_PASSWORD, IDD_PASSWORD_TAB, IDD_DIGSIG_TAB, IDD_SECURITY_OPTIONS}) {
        SCOPED_TRACE(id);
        const VNDLGTEMPLATE* dialog = Template(module, id);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(std::u16string(dialog->fontName), u"DejaVu Sans");
        // The two tab pages are embedded in the main dialog and follow other rules than the three
        // dialogs that open as windows of their own.
        const bool page = id == IDD_PASSWORD_TAB || id == IDD_DIGSIG_TAB;
        if (page) {
            // A page has to be a child window and a control container, without a popup style or a
            // caption.
            EXPECT_EQ(dialog->style & (DS_CONTROL | WS_CHILD), static_cast<DWORD>(DS_CONTROL | WS_CHILD));
            EXPECT_EQ(dialog->style & (WS_POPUP | WS_CAPTION), 0u);
            // Within the tab control's display area: its frame and a row of tabs taken off.
            EXPECT_LE(dialog->cx, tab->cx - 8);
            EXPECT_LE(dialog->cy, tab->cy - 20);
        } else {
            // A dialog with a window of its own needs a title and the popup style.
            EXPECT_NE(dialog->caption, nullptr);
            EXPECT_EQ(dialog->style & WS_POPUP, static_cast<DWORD>(WS_POPUP));
        }
        for (WORD i = 0; i < dialog->itemCount; ++i) {
            const VNDLGITEM& item = dialog->items[i];
            SCOPED_TRACE(item.id);
            // A combo box's height is its dropped-down list; its closed field is about 12 units.
            const int height = std::u16string(item.windowClass) == u"COMBOBOX" ? 12 : item.cy;
            // Seven dialog units stay free on all four sides. In a dialog 200 units wide, a
            // control may start at 7 and has to end at 193 or before.
            EXPECT_GE(item.x, 7);
            EXPECT_GE(item.y, 7);
            EXPECT_LE(item.x + item.cx, dialog->cx - 7);
            EXPECT_LE(item.y + height, dialog->cy - 7);
        }
    }
}

}  // namespace
