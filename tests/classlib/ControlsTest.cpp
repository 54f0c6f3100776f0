// Controls: which changes notify (the user's) and which do not (the program's), and the control
// operations that the dialogs rely on.
#include <QApplication>
#include <QTreeView>

#include <cstdio>

#include "ClasslibFixture.h"

namespace {

// Drives the controls of the IDD_CONTROLS dialog, both through the class library as a program
// would and through vnui as a user would, and compares the notifications and the state that
// result. RecordingDialog gathers what reaches the dialog in its notes, which the tests clear
// before a step and count after it. Tests that need a dialog on show run their body through
// RunModal; the others do their work in onInit and end the dialog there, so that DoModal returns
// IDOK. Within one test the steps share a dialog, so a later step starts from the state that the
// earlier ones left.
class Controls : public ClasslibTest {};

// Gives the combo box, list box, list view and tab control known contents whose indices the tests
// rely on, for instance "one" at 1 in the combo box. It needs the control windows to exist, so it
// runs from onInit. The casts are unchecked and have to match the control classes in the template.
void Fill(CDialog& dlg) {
    auto* combo = static_cast<CComboBox*>(dlg.GetDlgItem(IDC_COMBO));
    for (const char16_t* s : {u"zero", u"one", u"two"}) combo->AddString(s);
    auto* list = static_cast<CListBox*>(dlg.GetDlgItem(IDC_LIST));
    for (const char16_t* s : {u"red", u"green", u"blue"}) list->AddString(s);
    auto* view = static_cast<CListCtrl*>(dlg.GetDlgItem(IDC_LISTVIEW));
    view->InsertColumn(0, u"Name", LVCFMT_LEFT, 80);
    view->InsertColumn(1, u"Value", LVCFMT_LEFT, 60);
    for (int i = 0; i < 3; ++i) {
        view->InsertItem(i, i == 0 ? u"a" : (i == 1 ? u"b" : u"c"));
        // InsertItem fills the first column only; the row must exist before its second column can
        // take a text.
        view->SetItemText(i, 1, u"v");
    }
    auto* tab = static_cast<CTabCtrl*>(dlg.GetDlgItem(IDC_TAB));
    tab->InsertItem(0, u"First");
    tab->InsertItem(1, u"Second");
}

// Counts every note from the control whatever its message or code, so it also catches a
// notification of a kind the test did not expect.
int NotesFrom(const RecordingDialog& dlg, int id) {
    int n = 0;
    for (const Note& note : dlg.notes) n += note.id == id;
    return n;
}

}  // namespace

// Changes made by the program must stay silent except for the text of a single-line edit, which
// reports EN_CHANGE even then; the multi-line edit does not.
TEST_F(Controls, ProgrammaticChangesNotifyOnlyWhereThePlatformDoes) {
    struct Case {
        const char* what;
        int id;
        std::function<void(CDialog&)> change;
        UINT message;
        UINT code;
        int expected;  // notifications of any kind from the control
    };
    // The order matters for the checks after the loop: the combo box is first set to 2, then
    // SelectString finds "one" from "ONE" and leaves the selection at 1.
    const Case cases[] = {
        {"single-line edit text", IDC_EDIT, [](CDialog& d) { d.SetDlgItemText(IDC_EDIT, u"typed by program"); }, WM_COMMAND, EN_CHANGE, 1},
        {"edit replace selection", IDC_EDIT, [](CDialog& d) { static_cast<CEdit*>(d.GetDlgItem(IDC_EDIT))->ReplaceSel(u"x"); }, WM_COMMAND, EN_CHANGE, 1},
        {"multi-line edit text", IDC_MULTI, [](CDialog& d) { d.SetDlgItemText(IDC_MULTI, u"lines"); }, WM_COMMAND, EN_CHANGE, 0},
        {"check box SetCheck", IDC_CHECK, [](CDialog& d) { static_cast<CButton*>(d.GetDlgItem(IDC_CHECK))->SetCheck(BST_CHECKED); }, WM_COMMAND, BN_CLICKED, 0},
        {"combo SetCurSel", IDC_COMBO, [](CDialog& d) { static_cast<CComboBox*>(d.GetDlgItem(IDC_COMBO))->SetCurSel(2); }, WM_COMMAND, CBN_SELCHANGE, 0},
        {"combo SelectString", IDC_COMBO, [](CDialog& d) { static_cast<CComboBox*>(d.GetDlgItem(IDC_COMBO))->SelectString(-1, u"ONE"); }, WM_COMMAND, CBN_SELCHANGE, 0},
        {"combo AddString", IDC_COMBO, [](CDialog& d) { static_cast<CComboBox*>(d.GetDlgItem(IDC_COMBO))->AddString(u"three"); }, WM_COMMAND, CBN_SELCHANGE, 0},
        {"list box SetCurSel", IDC_LIST, [](CDialog& d) { static_cast<CListBox*>(d.GetDlgItem(IDC_LIST))->SetCurSel(1); }, WM_COMMAND, LBN_SELCHANGE, 0},
        {"list view SetItemState", IDC_LISTVIEW, [](CDialog& d) { static_cast<CListCtrl*>(d.GetDlgItem(IDC_LISTVIEW))->SetItemState(2, LVIS_SELECTED, LVIS_SELECTED); }, WM_NOTIFY, LVN_ITEMCHANGED, 0},
        {"tab SetCurSel", IDC_TAB, [](CDialog& d) { static_cast<CTabCtrl*>(d.GetDlgItem(IDC_TAB))->SetCurSel(1); }, WM_NOTIFY, TCN_SELCHANGE, 0},
    };
    RecordingDialog dlg;
    dlg.onInit = Fill;
    RunModal(dlg, IDD_CONTROLS, [&](HWND) {
        for (const Case& c : cases) {
            // Drops the notes of filling, showing and earlier cases, so that the counts below
            // belong to this change alone.
            dlg.notes.clear();
            c.change(dlg);
            // Lets queued events arrive now; a late notification would otherwise be missed here or
            // be counted for the next case.
            vnui::ProcessEvents();
            // The first check counts the expected kind, the second everything from the control;
            // equal numbers mean that nothing else came along.
            EXPECT_EQ(dlg.Count(c.message, c.code, c.id), c.expected) << c.what;
            EXPECT_EQ(NotesFrom(dlg, c.id), c.expected) << c.what;
        }
        // The program's selections did take effect.
        EXPECT_EQ(static_cast<CComboBox*>(dlg.GetDlgItem(IDC_COMBO))->GetCurSel(), 1);
        EXPECT_EQ(static_cast<CTabCtrl*>(dlg.GetDlgItem(IDC_TAB))->GetCurSel(), 1);
        // The search begins after the given index, so -1 includes row 0.
        EXPECT_EQ(static_cast<CListCtrl*>(dlg.GetDlgItem(IDC_LISTVIEW))->GetNextItem(-1, LVNI_SELECTED), 2);
    });
}

// The same kinds of change made by the user must notify. Typing "ab" counts two EN_CHANGE, one for
// each character, while clearing the box counts one.
TEST_F(Controls, UserActionsNotifyAsTheUsersWould) {
    struct Case {
        const char* what;
        std::function<bool(HWND)> act;
        UINT message;
        UINT code;
        int id;
        int expected;
    };
    auto item = [](HWND dlg, int id) { return vnui::FindControl(dlg, id); };
    // The focus cases build on each other: the second leaves the focus in the password box, so the
    // third goes to the edit first, as entering a box that already has the focus would report
    // nothing.
    const Case cases[] = {
        {"typing", [&](HWND d) { return vnui::UserType(item(d, IDC_EDIT), u"ab"); }, WM_COMMAND, EN_CHANGE, IDC_EDIT, 2},
        {"focus out of the edit", [&](HWND d) { return vnui::UserFocus(item(d, IDC_PASSWORD)); }, WM_COMMAND, EN_KILLFOCUS, IDC_EDIT, 1},
        {"focus into the password", [&](HWND d) { return vnui::UserFocus(item(d, IDC_EDIT)) && vnui::UserFocus(item(d, IDC_PASSWORD)); }, WM_COMMAND, EN_SETFOCUS, IDC_PASSWORD, 1},
        {"clearing", [&](HWND d) { return vnui::UserClear(item(d, IDC_EDIT)); }, WM_COMMAND, EN_CHANGE, IDC_EDIT, 1},
        {"check box click", [&](HWND d) { return vnui::UserClick(item(d, IDC_CHECK)); }, WM_COMMAND, BN_CLICKED, IDC_CHECK, 1},
        {"combo choice", [&](HWND d) { return vnui::UserSelect(item(d, IDC_COMBO), 1); }, WM_COMMAND, CBN_SELCHANGE, IDC_COMBO, 1},
        {"list box choice", [&](HWND d) { return vnui::UserSelect(item(d, IDC_LIST), 2); }, WM_COMMAND, LBN_SELCHANGE, IDC_LIST, 1},
        {"list view choice", [&](HWND d) { return vnui::UserSelect(item(d, IDC_LISTVIEW), 1); }, WM_NOTIFY, LVN_ITEMCHANGED, IDC_LISTVIEW, 1},
        {"list view loses focus", [&](HWND d) { return vnui::UserFocus(item(d, IDC_LISTVIEW)) && vnui::UserFocus(item(d, IDC_EDIT)); }, WM_NOTIFY, NM_KILLFOCUS, IDC_LISTVIEW, 1},
        {"column header", [&](HWND d) { return vnui::UserColumnClick(item(d, IDC_LISTVIEW), 1); }, WM_NOTIFY, LVN_COLUMNCLICK, IDC_LISTVIEW, 1},
        {"tab switch", [&](HWND d) { return vnui::UserSwitchTab(item(d, IDC_TAB), 1); }, WM_NOTIFY, TCN_SELCHANGE, IDC_TAB, 1},
    };
    RecordingDialog dlg;
    dlg.onInit = Fill;
    RunModal(dlg, IDD_CONTROLS, [&](HWND h) {
        for (const Case& c : cases) {
            dlg.notes.clear();
            // A failed ASSERT leaves only this lambda; RunModal then still closes the dialog.
            ASSERT_TRUE(c.act(h)) << c.what;
            // Only the named kind is counted here, because one user action may bring others with
            // it, such as a focus change along with a click.
            EXPECT_EQ(dlg.Count(c.message, c.code, c.id), c.expected) << c.what;
        }
        // What the actions left behind.
        EXPECT_EQ(vnui::GetControlState(dlg.Item(IDC_CHECK)).checked, BST_CHECKED);
        EXPECT_EQ(static_cast<CComboBox*>(dlg.GetDlgItem(IDC_COMBO))->GetCurSel(), 1);
        EXPECT_EQ(static_cast<CListBox*>(dlg.GetDlgItem(IDC_LIST))->GetCurSel(), 2);
        EXPECT_EQ(static_cast<CListCtrl*>(dlg.GetDlgItem(IDC_LISTVIEW))->GetNextItem(-1, LVNI_SELECTED), 1);
        EXPECT_EQ(static_cast<CTabCtrl*>(dlg.GetDlgItem(IDC_TAB))->GetCurSel(), 1);
        // Count does not look at the column, so the subItem that OnNotify recorded is checked by
        // hand.
        bool sawColumn1 = false;
        dlg.notes.clear();
        vnui::UserColumnClick(dlg.Item(IDC_LISTVIEW), 1);
        for (const Note& n : dlg.notes) sawColumn1 |= n.code == LVN_COLUMNCLICK && n.subItem == 1;
        EXPECT_TRUE(sawColumn1);
        // A picture of the dialog for the record.
        std::u16string png = u"/tmp/classlib_controls.png";
        ASSERT_TRUE(vnui::SaveScreenshot(h, png));
        FILE* f = std::fopen("/tmp/classlib_controls.png", "rb");
        ASSERT_NE(f, nullptr);
        // A PNG file starts with a byte outside ASCII followed by the letters "PNG"; the checks
        // below look at the second and third bytes.
        unsigned char magic[4] = {};
        EXPECT_EQ(std::fread(magic, 1, 4, f), 4u);
        // The checks around the read are EXPECT, which do not return, so the file is closed even
        // after a short read.
        std::fclose(f);
        EXPECT_EQ(magic[1], 'P');
        EXPECT_EQ(magic[2], 'N');

        // A disabled control cannot be acted on.
        dlg.GetDlgItem(IDC_CHECK)->EnableWindow(FALSE);
        EXPECT_FALSE(vnui::UserClick(dlg.Item(IDC_CHECK)));
    });
}

TEST_F(Controls, FindAndSelectStringMatchPrefixIgnoringCase) {
    RecordingDialog dlg;
    dlg.onInit = [](RecordingDialog& d) {
        auto* combo = static_cast<CComboBox*>(d.GetDlgItem(IDC_COMBO));
        for (const char16_t* s : {u"Alpha", u"beta", u"Beta2", u"gamma", u"40", u"128"}) combo->AddString(s);
        EXPECT_EQ(combo->GetCurSel(), CB_ERR);  // adding selects nothing
        // Both "beta" at 1 and "Beta2" at 2 begin with the text; the search from -1 takes the
        // first.
        EXPECT_EQ(combo->SelectString(-1, u"BET"), 1);
        EXPECT_EQ(combo->GetCurSel(), 1);
        EXPECT_EQ(combo->FindString(1, u"bet"), 2);  // searches after the start item
        // From item 2 the search passes "gamma", "40", "128" and "Alpha" before it reaches "beta"
        // at 1.
        EXPECT_EQ(combo->FindString(2, u"bet"), 1);  // and wraps around
        EXPECT_EQ(combo->SelectString(-1, u"1"), 5);  // by beginning: "1" picks "128"
        EXPECT_EQ(combo->SelectString(-1, u"zz"), CB_ERR);
        EXPECT_EQ(combo->GetCurSel(), 5);  // a failed search leaves the selection
        // CB_ERR is also the normal result of clearing the selection with -1, so it does not mean
        // failure here.
        EXPECT_EQ(combo->SetCurSel(-1), CB_ERR);
        EXPECT_EQ(combo->GetCurSel(), CB_ERR);
        EXPECT_EQ(combo->SetItemData(3, 0xABCD), CB_OKAY);
        EXPECT_EQ(combo->GetItemData(3), 0xABCDu);
        CString text;
        combo->GetLBText(3, text);
        EXPECT_EQ(text, u"gamma");

        // A sorted combo box gives back the sorted index; an unsorted one keeps insertion order.
        auto* sorted = static_cast<CComboBox*>(d.GetDlgItem(IDC_SORTED_COMBO));
        // Each result is the place at the time of the call: "pear" starts at 0 and moves to 1 and
        // then 2 as "Apple" and "banana" go in before it, which leaves 3 for "zucchini".
        EXPECT_EQ(sorted->AddString(u"pear"), 0);
        EXPECT_EQ(sorted->AddString(u"Apple"), 0);
        EXPECT_EQ(sorted->AddString(u"banana"), 1);
        EXPECT_EQ(sorted->AddString(u"zucchini"), 3);

        auto* list = static_cast<CListBox*>(d.GetDlgItem(IDC_LIST));
        for (const char16_t* s : {u"Microsoft Base", u"Microsoft Enhanced", u"Other"}) list->AddString(s);
        // "Microsoft Base" shares the first ten characters, space included, but differs at the
        // eleventh, so the search goes on to item 1.
        EXPECT_EQ(list->SelectString(-1, u"microsoft e"), 1);
        EXPECT_EQ(list->GetCurSel(), 1);
        EXPECT_EQ(list->FindString(-1, u"nothing"), LB_ERR);
        d.EndDialog(IDOK);
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);
}

// SetCurSel returns the previous selection, not the new one, so each result below confirms the
// state that the step before it left.
TEST_F(Controls, TabSetCurSelOutOfRangeSelectsNothing) {
    RecordingDialog dlg;
    dlg.onInit = [](RecordingDialog& d) {
        auto* tab = static_cast<CTabCtrl*>(d.GetDlgItem(IDC_TAB));
        EXPECT_EQ(tab->GetCurSel(), -1);
        tab->InsertItem(0, u"One");
        tab->InsertItem(1, u"Two");
        // The first tab inserted becomes the selected one; the second does not change that.
        EXPECT_EQ(tab->GetCurSel(), 0);
        EXPECT_EQ(tab->SetCurSel(1), 0);
        // Returns 1, the tab selected until now. The index 5 is past the two tabs, so it clears
        // the selection instead of being ignored.
        EXPECT_EQ(tab->SetCurSel(5), 1);
        EXPECT_EQ(tab->GetCurSel(), -1);
        EXPECT_EQ(tab->SetCurSel(-2), -1);
        EXPECT_EQ(tab->GetCurSel(), -1);
        d.EndDialog(IDOK);
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // The notes belong to the dialog object and outlive its window, so they can be counted after
    // DoModal. Neither the automatic selection of the first tab nor the calls of SetCurSel may
    // have notified.
    EXPECT_EQ(dlg.Count(WM_NOTIFY, TCN_SELCHANGE, IDC_TAB), 0);
}

namespace {
// Sort callback for SortItems, which passes the data of two items and the caller's parameter.
// Items 202 and 205 both have key 2 and compare as 0, which leaves their order to the sort.
int CALLBACK CompareKeys(LPARAM a, LPARAM b, LPARAM param) {
    // Item data: key * 100 + original position; the key alone decides.
    int ka = static_cast<int>(a / 100), kb = static_cast<int>(b / 100);
    int r = ka < kb ? -1 : (ka > kb ? 1 : 0);
    // A parameter with any of its low 16 bits set sorts upwards, otherwise downwards. Negating 0
    // gives 0, so equal keys stay equal in both directions.
    return (param & 0xFFFF) ? r : -r;
}
}  // namespace

TEST_F(Controls, ListViewSortIsStableKeepsSelectionAndUsesTheParameter) {
    RecordingDialog dlg;
    dlg.onInit = [](RecordingDialog& d) {
        auto* view = static_cast<CListCtrl*>(d.GetDlgItem(IDC_LISTVIEW));
        view->SetExtendedStyle(LVS_EX_FULLROWSELECT);
        EXPECT_EQ(view->GetExtendedStyle(), static_cast<DWORD>(LVS_EX_FULLROWSELECT));
        EXPECT_EQ(view->InsertColumn(0, u"Key", LVCFMT_LEFT, 50), 0);
        const int keys[] = {3, 1, 2, 1, 3, 2, 1};
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(view->InsertItem(i, u"k"), i);
            // Item 5 gets 2 * 100 + 5 = 205. The position must stay below 100, or it would spill
            // into the key.
            view->SetItemData(i, static_cast<DWORD_PTR>(keys[i] * 100 + i));
        }
        EXPECT_EQ(view->InsertItem(100, u"end"), 7);  // past the end: appended
        // Back to seven rows: this one has no data of the key and position form and would disturb
        // the sorted orders below.
        view->DeleteItem(7);
        view->SetItemState(5, LVIS_SELECTED, LVIS_SELECTED);  // key 2, position 5

        // Reads the rows from top to bottom and returns the original position of each, so the
        // result shows where every item went.
        auto order = [view]() {
            std::vector<int> positions;
            for (int i = 0; i < view->GetItemCount(); ++i) positions.push_back(static_cast<int>(view->GetItemData(i) % 100));
            return positions;
        };
        ASSERT_TRUE(view->SortItems(CompareKeys, 1));
        // Key 1 stood at positions 1, 3 and 6, key 2 at 2 and 5, key 3 at 0 and 4; within each key
        // the positions still rise.
        EXPECT_EQ(order(), (std::vector<int>{1, 3, 6, 2, 5, 0, 4}));
        POSITION pos = view->GetFirstSelectedItemPosition();
        ASSERT_NE(pos, nullptr);
        // The selection follows the item, not the row: position 5 was selected in row 5 and is now
        // in row 4. GetNextSelectedItem also moves pos on, and the null that follows shows that no
        // second item is selected.
        EXPECT_EQ(view->GetItemData(view->GetNextSelectedItem(pos)) % 100, 5u);
        EXPECT_EQ(pos, nullptr);
        ASSERT_TRUE(view->SortItems(CompareKeys, 0));
        // The keys are reversed but the positions within a key are not, so this is not the first
        // result read backwards. Position 5 is now in row 3.
        EXPECT_EQ(order(), (std::vector<int>{0, 4, 2, 5, 1, 3, 6}));
        EXPECT_EQ(view->GetNextItem(-1, LVNI_SELECTED), 3);
        EXPECT_EQ(view->GetSelectedCount(), 1u);

        // One selected item at a time in a single-selection list.
        view->SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
        // Row 3 was never deselected by a call; selecting row 0 took the selection away from it.
        EXPECT_EQ(view->GetSelectedCount(), 1u);
        EXPECT_EQ(view->GetNextItem(-1, LVNI_SELECTED), 0);
        EXPECT_EQ(view->GetColumnWidth(0), 50);
        d.EndDialog(IDOK);
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.Count(WM_NOTIFY, LVN_ITEMCHANGED, IDC_LISTVIEW), 0);
}

namespace {

// Adds a control, its text and a length limit to the dialog's data exchange, which runs in one
// direction on loading and in the other on saving.
class ExchangeDialog : public RecordingDialog {
public:
    // Eight characters against the limit of 5, so the dialog opens with a text that is already too
    // long.
    CString m_text = u"abcdefgh";
    CEdit m_edit;
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Control(pDX, IDC_EDIT, m_edit);
        DDX_Text(pDX, IDC_EDIT, m_text);
        // Must come right after the exchange of the same control, because the limit and the focus
        // after a failure go to the control exchanged last. On loading it sets the typing limit,
        // on saving it checks the length.
        DDV_MaxChars(pDX, m_text, 5);
    }
};

}  // namespace

TEST_F(Controls, DdvMaxCharsLimitsOnLoadAndFailsOnSave) {
    ExchangeDialog dlg;
    RunModal(dlg, IDD_CONTROLS, [&](HWND h) {
        HWND edit = vnui::FindControl(h, IDC_EDIT);
        EXPECT_EQ(dlg.m_edit.m_hWnd, edit);  // DDX_Control attached the member
        // The handle leads back to the member itself, not to a temporary wrapper object.
        EXPECT_EQ(CWnd::FromHandle(edit), &dlg.m_edit);
        vnui::ControlState state = vnui::GetControlState(edit);
        EXPECT_EQ(state.text, u"abcdefgh");  // a longer text stays; only typing is limited
        EXPECT_EQ(state.limit, 5);
        vnui::UserType(edit, u"x");
        EXPECT_EQ(vnui::GetControlState(edit).text, u"abcdefgh");

        // OK validates: too long, so a message, the dialog stays and nothing is taken.
        dlg.m_text = u"old";
        // OK saves the data, and the eight characters still in the box fail the check, so the
        // dialog stays open.
        ASSERT_TRUE(vnui::UserClick(vnui::FindControl(h, IDOK)));
        // ASSERT, because the next lines read element 0.
        ASSERT_EQ(vnui::MessageBoxes().size(), 1u);
        EXPECT_EQ(vnui::MessageBoxes()[0].text, u"Enter no more than 5 characters.");
        EXPECT_EQ(vnui::MessageBoxes()[0].ownerTemplate, static_cast<UINT>(IDD_CONTROLS));
        EXPECT_TRUE(vnui::GetControlState(h).visible);
        // The refused box has the focus again, ready for a correction.
        EXPECT_TRUE(vnui::GetControlState(edit).focused);

        // A multi-line box refuses typing past its limit too.
        HWND multi = vnui::FindControl(h, IDC_MULTI);
        static_cast<CEdit*>(dlg.GetDlgItem(IDC_MULTI))->SetLimitText(3);
        vnui::UserType(multi, u"abcdef");
        EXPECT_EQ(vnui::GetControlState(multi).text, u"abc");

        vnui::UserClear(edit);
        vnui::UserType(edit, u"fine");
        // The four characters of "fine" pass the check, so the dialog closes itself; RunModal
        // tests for a visible window before it would end the dialog with IDABORT.
        vnui::UserKey(h, VK_RETURN);  // Enter presses the default button
    });
    EXPECT_EQ(dlg.m_text, u"fine");
    // Still the one message of the first attempt: the second save raised none.
    EXPECT_EQ(vnui::MessageBoxes().size(), 1u);
}

namespace {

// Paints the edit's text red while it lacks the focus and hint is set, and counts how often the
// colour is asked for.
class ColorDialog : public RecordingDialog {
public:
    int asked = 0;
    bool hint = true;
    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
        // The base handler goes first, so that the colour chosen below is the last one set.
        HBRUSH brush = CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
        if (pWnd->GetDlgCtrlID() == IDC_EDIT) {
            ++asked;
            // With no call to SetTextColor the default stays, so a false hint or the focus in the
            // edit takes the red away.
            if (hint && CWnd::GetFocus() != pWnd) pDC->SetTextColor(RGB(200, 0, 0));
        }
        return brush;
    }
    DECLARE_MESSAGE_MAP()
};

// OnCtlColor is reached through this map. Messages without an entry here go on to the map of
// RecordingDialog, named as the base.
BEGIN_MESSAGE_MAP(ColorDialog, RecordingDialog)
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

}  // namespace

TEST_F(Controls, ColourHookIsAskedAgainOnStateChangesAndApplies) {
    ColorDialog dlg;
    RunModal(dlg, IDD_CONTROLS, [&](HWND h) {
        HWND edit = vnui::FindControl(h, IDC_EDIT);
        // Puts the focus elsewhere first, since the handler colours the edit only without it.
        vnui::UserFocus(vnui::FindControl(h, IDC_PASSWORD));
        EXPECT_GT(dlg.asked, 0);
        EXPECT_EQ(vnui::GetControlState(edit).textColor, RGB(200, 0, 0));

        int before = dlg.asked;
        vnui::UserFocus(edit);
        EXPECT_GT(dlg.asked, before);
        EXPECT_NE(vnui::GetControlState(edit).textColor, RGB(200, 0, 0));

        vnui::UserFocus(vnui::FindControl(h, IDC_PASSWORD));
        EXPECT_EQ(vnui::GetControlState(edit).textColor, RGB(200, 0, 0));

        // Invalidate asks again, so a change of the handler's mind shows.
        dlg.hint = false;
        // Counted afresh, because the focus change above asked as well. The edit is still without
        // the focus, so only hint can account for the lost red.
        before = dlg.asked;
        dlg.GetDlgItem(IDC_EDIT)->Invalidate();
        EXPECT_GT(dlg.asked, before);
        EXPECT_NE(vnui::GetControlState(edit).textColor, RGB(200, 0, 0));
    });
}

// Deleting the selected item leaves nothing selected, as on the platform; a negative index is refused.
TEST_F(Controls, DeletingTheSelectedItemLeavesNoSelection) {
    RecordingDialog dlg;
    dlg.onInit = [](RecordingDialog& d) {
        Fill(d);
        auto* combo = static_cast<CComboBox*>(d.GetDlgItem(IDC_COMBO));
        auto* list = static_cast<CListBox*>(d.GetDlgItem(IDC_LIST));
        auto* view = static_cast<CListCtrl*>(d.GetDlgItem(IDC_LISTVIEW));
        combo->SetCurSel(2);
        // As a UINT, -1 becomes the largest index; the call is refused and the selection stays at
        // 2.
        EXPECT_EQ(combo->DeleteString(static_cast<UINT>(-1)), CB_ERR);
        EXPECT_EQ(combo->GetCurSel(), 2);
        list->SetCurSel(1);
        EXPECT_EQ(list->DeleteString(static_cast<UINT>(-1)), LB_ERR);
        // The result is the number of strings left, 2 of 3, not an index.
        EXPECT_EQ(list->DeleteString(1), 2);
        EXPECT_EQ(list->GetCurSel(), LB_ERR);
        view->SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
        EXPECT_TRUE(view->DeleteItem(1));
        // The selection does not pass to the row that moved up into place 1.
        EXPECT_EQ(view->GetNextItem(-1, LVNI_SELECTED), -1);
        // Asks the control state as well, so that the class and the widget agree.
        EXPECT_EQ(vnui::GetControlState(view->m_hWnd).selection.size(), 0u);
        d.EndDialog(IDOK);
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);
}

// Every text reaches the widgets unit for unit: a leading U+FEFF or U+FFFE is text, not a byte-order
// mark, and a character above U+FFFF is typed whole.
TEST_F(Controls, TextsKeepEveryUnit) {
    // None of the texts holds a zero unit, so c_str() passes each one whole. The last is three
    // units long: "a" and a surrogate pair.
    const std::u16string texts[] = {u"\uFEFFtsa.example.test", u"\uFFFEab", u"\uFEFF", u"a\U0001F600"};
    RecordingDialog dlg;
    RunModal(dlg, IDD_CONTROLS, [&](HWND h) {
        auto* combo = static_cast<CComboBox*>(dlg.GetDlgItem(IDC_COMBO));
        auto* list = static_cast<CListBox*>(dlg.GetDlgItem(IDC_LIST));
        auto* view = static_cast<CListCtrl*>(dlg.GetDlgItem(IDC_LISTVIEW));
        auto* tab = static_cast<CTabCtrl*>(dlg.GetDlgItem(IDC_TAB));
        view->InsertColumn(0, u"Name", LVCFMT_LEFT, 80);
        for (size_t n = 0; n < std::size(texts); ++n) {
            const std::u16string& t = texts[n];
            // Adds the index to a failure report; several of these characters would be invisible
            // in the text itself.
            SCOPED_TRACE(n);
            CString back;
            dlg.SetDlgItemText(IDC_EDIT, t.c_str());
            EXPECT_EQ(vnui::GetControlState(dlg.Item(IDC_EDIT)).text, t);
            dlg.SetDlgItemText(IDC_PASSWORD, t.c_str());
            dlg.GetDlgItemText(IDC_PASSWORD, back);
            EXPECT_EQ(back.str(), t);
            dlg.SetWindowText(t.c_str());
            EXPECT_EQ(vnui::GetControlState(h).text, t);

            const int item = combo->AddString(t.c_str());
            // Reads back at the index that AddString returned, so the check does not depend on
            // where the box put the text.
            combo->GetLBText(item, back);
            EXPECT_EQ(back.str(), t);
            EXPECT_EQ(vnui::GetControlState(combo->m_hWnd).items.at(item), t);
            const int entry = list->AddString(t.c_str());
            EXPECT_EQ(vnui::GetControlState(list->m_hWnd).items.at(entry), t);
            const int row = view->InsertItem(view->GetItemCount(), t.c_str());
            EXPECT_EQ(vnui::GetControlState(view->m_hWnd).items.at(row), t);
            tab->InsertItem(tab->GetItemCount(), t.c_str());
            EXPECT_EQ(vnui::GetControlState(tab->m_hWnd).items.back(), t);

            // Typed as a user would, into an empty box (U+FFFE is a noncharacter: no key gives it).
            if (t[0] == u'\uFFFE') continue;
            // The text typed in the previous round is still in the box and would come before this
            // one.
            vnui::UserClear(dlg.Item(IDC_MULTI));
            vnui::UserType(dlg.Item(IDC_MULTI), t);
            EXPECT_EQ(vnui::GetControlState(dlg.Item(IDC_MULTI)).text, t);
        }
    });
}

// A text of a megabyte is shown cut (laid out whole it would cost seconds) and handed back whole.
TEST_F(Controls, ListViewShowsAVeryLongTextCutAndHandsItBackWhole) {
    RecordingDialog dlg;
    dlg.onInit = [](RecordingDialog& d) {
        auto* view = static_cast<CListCtrl*>(d.GetDlgItem(IDC_LISTVIEW));
        view->InsertColumn(0, u"Subject", LVCFMT_LEFT, 50);
        // The cut falls where a surrogate pair would be split: the pair goes whole.
        std::u16string longText(258, u'x');
        // The pair takes units 258 and 259, and the shown text is expected to be the 258 letters
        // and an ellipsis, with neither half of the pair.
        longText += u"\U0001F600";
        longText.append(1'000'000, u'y');
        view->InsertItem(0, longText.c_str());
        view->InsertItem(1, u"short");
        QCoreApplication::processEvents();  // appended rows reach the view in one batch
        QTreeView* tree = nullptr;
        // Takes the first tree view found in any top-level window; it is the widget behind the
        // list view, and its model holds the text as shown.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (!tree) tree = w->findChild<QTreeView*>();
        ASSERT_NE(tree, nullptr);
        const QString shown = tree->model()->index(0, 0).data().toString();
        EXPECT_EQ(shown, QString(258, QLatin1Char('x')) + QChar(0x2026));
        EXPECT_EQ(tree->model()->index(1, 0).data().toString(), QStringLiteral("short"));
        // The class returns all 258 + 2 + 1,000,000 = 1,000,260 units, so the cut concerns the
        // display only.
        EXPECT_EQ(view->GetItemText(0, 0).GetLength(), static_cast<int>(longText.size()));
        d.EndDialog(IDOK);
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);
}
