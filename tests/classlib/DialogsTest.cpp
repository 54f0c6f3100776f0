// Dialog life: template loading, modal runs and nesting, Enter/Escape/F1, pages, reflection,
// WM_DESTROY before DoModal returns.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "ClasslibFixture.h"

BEGIN_MESSAGE_MAP(RecordingDialog, CDialog)
ON_WM_DESTROY()
END_MESSAGE_MAP()

namespace {

// Carries no members of its own; it only gives the tests below their suite name on top of the
// shared fixture.
class Dialogs : public ClasslibTest {};

// DDX_Text works in both directions: it fills the edit from m_text at initialisation and writes
// m_text back on UpdateData(TRUE). A run that ends without the second step leaves m_text empty,
// which is how the tests tell OK from Cancel.
class NestedDialog : public RecordingDialog {
public:
    NestedDialog() : RecordingDialog(IDD_NESTED) {}
    CString m_text;
    void DoDataExchange(CDataExchange* pDX) override { DDX_Text(pDX, IDC_NESTED_EDIT, m_text); }
};

class OuterDialog : public RecordingDialog {
public:
    // Both results are overwritten by each nested run, so a test has to read them before it clicks
    // the button again.
    INT_PTR nestedResult = 0;
    CString nestedText;
    bool focusEditAfter = false;
    // The nested dialog is a local object, so its text has to be copied out before the handler
    // returns. DoModal blocks here, which means a click on the button comes back only after both
    // results are set.
    afx_msg void OnNested() {
        NestedDialog nested;
        nestedResult = nested.DoModal();
        nestedText = nested.m_text;
        if (focusEditAfter) {
            // The box adds a second change of activation between the nested dialog's end and the
            // focus request, so the owner must have recovered from both.
            MessageBox(u"Try again", u"Nested", MB_OK | MB_ICONINFORMATION);
            auto* edit = static_cast<CEdit*>(GetDlgItem(IDC_EDIT));
            // 0 and -1 select the whole text: for "Secret" GetSel then reports 0 and 6.
            edit->SetSel(0, -1);
            edit->SetFocus();
        }
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(OuterDialog, RecordingDialog)
ON_BN_CLICKED(IDC_NESTED, OnNested)
END_MESSAGE_MAP()

}  // namespace

TEST_F(Dialogs, MissingTemplateGivesMinusOneAndShowsNothing) {
    int shown = 0;
    // The hook holds a reference to the local counter, so it has to be removed before the test
    // returns.
    vnui::SetDialogShownHook([&](HWND, UINT) { ++shown; });
    RecordingDialog missing(IDD_MISSING);
    EXPECT_EQ(missing.DoModal(), -1);
    RecordingDialog page(IDD_MISSING);
    // The two ways to open a dialog report a missing template differently: DoModal gives -1,
    // Create gives FALSE.
    EXPECT_FALSE(page.Create(IDD_MISSING, nullptr));
    // The template comes from the current resource handle; without it there is none.
    AfxSetResourceHandle(nullptr);
    RecordingDialog noHandle(IDD_CONTROLS);
    EXPECT_EQ(noHandle.DoModal(), -1);
    vnui::SetDialogShownHook(nullptr);
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(missing.m_hWnd, nullptr);
}

// Runs the nested dialog three times from one open outer dialog: Enter with text, Escape with
// text, and Escape followed by a message box and a focus change. Each nested answer is queued by
// template id before the click, because the click itself does not return while the nested dialog
// is open.
TEST_F(Dialogs, NestedModalIsAnsweredByTemplateIdAndEachClosesItsOwnWay) {
    OuterDialog outer;
    std::vector<UINT> shown;
    vnui::SetDialogShownHook([&](HWND, UINT id) { shown.push_back(id); });
    INT_PTR result = RunModal(outer, IDD_CONTROLS, [&](HWND h) {
        // First run: typed text, Enter -> default button -> OnOK -> UpdateData(TRUE) -> IDOK.
        vnui::OnNextModal(IDD_NESTED, [](HWND nested) {
            EXPECT_EQ(vnui::DialogTemplateId(nested), static_cast<UINT>(IDD_NESTED));
            EXPECT_EQ(vnui::ActiveModalDialog(), nested);
            vnui::UserType(vnui::FindControl(nested, IDC_NESTED_EDIT), u"secret");
            vnui::UserKey(nested, VK_RETURN);
        });
        ASSERT_TRUE(vnui::UserClick(vnui::FindControl(h, IDC_NESTED)));
        EXPECT_EQ(outer.nestedResult, IDOK);
        EXPECT_EQ(outer.nestedText, u"secret");
        // With the nested dialog gone, the outer one must be the active modal dialog again, not
        // none.
        EXPECT_EQ(vnui::ActiveModalDialog(), h);

        // Second run: Escape -> WM_COMMAND IDCANCEL -> OnCancel; nothing is exchanged.
        vnui::OnNextModal(IDD_NESTED, [](HWND nested) {
            vnui::UserType(vnui::FindControl(nested, IDC_NESTED_EDIT), u"ignored");
            vnui::UserKey(nested, VK_ESCAPE);
        });
        vnui::UserClick(vnui::FindControl(h, IDC_NESTED));
        EXPECT_EQ(outer.nestedResult, IDCANCEL);
        // OnNested builds a new NestedDialog each time, so empty text here means the exchange was
        // skipped; had it run, "ignored" would have been copied.
        EXPECT_EQ(outer.nestedText, u"");

        // Back from the nested dialog, the owner has the activation again: focus and selection hold.
        outer.focusEditAfter = true;
        outer.SetDlgItemText(IDC_EDIT, u"Secret");
        vnui::OnNextModal(IDD_NESTED, [](HWND nested) { vnui::UserKey(nested, VK_ESCAPE); });
        vnui::UserClick(vnui::FindControl(h, IDC_NESTED));
        // Lets pending activation and focus events run first, so that the checks see the settled
        // state and not one that a late event could still change.
        vnui::ProcessEvents();
        EXPECT_TRUE(vnui::GetControlState(vnui::FindControl(h, IDC_EDIT)).focused);
        int start = -1, end = -1;
        static_cast<CEdit*>(outer.GetDlgItem(IDC_EDIT))->GetSel(start, end);
        EXPECT_EQ(start, 0);
        EXPECT_EQ(end, 6);

        // The outer dialog closes by its Cancel button.
        vnui::UserClick(vnui::FindControl(h, IDCANCEL));
    });
    // Removed here because it captures the local vector; the order collected so far is compared
    // below.
    vnui::SetDialogShownHook(nullptr);
    EXPECT_EQ(result, IDCANCEL);
    // Counts the Cancel click as one WM_COMMAND at the outer dialog. The nested dialogs' own
    // cancels must not show up in this count.
    EXPECT_EQ(outer.Count(WM_COMMAND, BN_CLICKED, IDCANCEL), 1);
    // One entry for the outer dialog, then one for each of the three nested runs; message boxes
    // add none.
    EXPECT_EQ(shown, (std::vector<UINT>{IDD_CONTROLS, IDD_NESTED, IDD_NESTED, IDD_NESTED}));
    EXPECT_TRUE(outer.destroyed);
    EXPECT_EQ(outer.m_hWnd, nullptr);
}

namespace {

// A page that can take or refuse the help command. It decides in OnCommand, before the base class
// gets the command: TRUE ends the routing, while the base call leaves the command free to go on to
// the parents.
class HelpPage : public RecordingDialog {
public:
    explicit HelpPage(bool handlesHelp) : RecordingDialog(IDD_PAGE), m_handles(handlesHelp) {}
    int help = 0;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        if (LOWORD(wParam) == ID_HELP && m_handles) {
            ++help;
            return TRUE;
        }
        return RecordingDialog::OnCommand(wParam, lParam);
    }

private:
    bool m_handles;
};

// A dialog with two pages inside its tab control. The page objects are members, so they outlive
// their windows and can still be asked for their state after the dialog has closed.
class PageHost : public RecordingDialog {
public:
    PageHost() : RecordingDialog(IDD_HOST) {}
    HelpPage helpful{true};
    HelpPage silent{false};
    int help = 0;
    // Counts only the help commands that no page has kept.
    afx_msg void OnHelp() { ++help; }
    BOOL OnInitDialog() override {
        RecordingDialog::OnInitDialog();
        CWnd* tab = GetDlgItem(IDC_TAB);
        RECT r;
        tab->GetClientRect(&r);
        // FALSE turns the tab control's full area into the area left for a page. The rectangle is
        // in the tab control's client coordinates, which suits MoveWindow below because the tab
        // control is the pages' parent.
        static_cast<CTabCtrl*>(tab)->AdjustRect(FALSE, &r);
        // Both pages get the same place. Their template has no WS_VISIBLE, so they start hidden
        // and just the one shown after the loop is on view.
        for (HelpPage* page : {&helpful, &silent}) {
            EXPECT_TRUE(page->Create(IDD_PAGE, tab));
            page->MoveWindow(&r);
        }
        helpful.ShowWindow(SW_SHOW);
        return TRUE;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(PageHost, RecordingDialog)
ON_COMMAND(ID_HELP, OnHelp)
END_MESSAGE_MAP()

}  // namespace

// Follows F1 from the focused control outwards, first with a page that keeps the command and then
// with one that does not, and checks afterwards that closing the host destroyed the pages too.
TEST_F(Dialogs, PagesGetF1FirstAndWmDestroyBeforeDoModalReturns) {
    PageHost host;
    RunModal(host, IDD_HOST, [&](HWND h) {
        // Controls of a page are found from the main dialog; the page on show first.
        HWND pageEdit = vnui::FindControl(h, IDC_PAGE_EDIT);
        ASSERT_NE(pageEdit, nullptr);
        // Both pages contain an edit with this id, so the handle is compared with the one looked
        // up directly in the page on show.
        EXPECT_EQ(::GetDlgItem(host.helpful.m_hWnd, IDC_PAGE_EDIT), pageEdit);
        EXPECT_EQ(CWnd::FromHandle(host.helpful.m_hWnd)->GetParent()->GetDlgCtrlID(), IDC_TAB);

        // The route of F1 starts at the focused control, so the focus must be inside the page
        // before the key is sent, even though the key goes to the main dialog.
        vnui::UserFocus(pageEdit);
        vnui::UserKey(h, VK_F1);
        EXPECT_EQ(host.helpful.help, 1);
        EXPECT_EQ(host.help, 0);

        // A page that does not handle help leaves it to its parent dialogs.
        host.helpful.ShowWindow(SW_HIDE);
        host.silent.ShowWindow(SW_SHOW);
        // Asks the second page directly, since the same control id also exists on the page just
        // hidden.
        vnui::UserFocus(::GetDlgItem(host.silent.m_hWnd, IDC_PAGE_EDIT));
        vnui::UserKey(h, VK_F1);
        // The count goes from 0 to 1 with this second key press, so the first one really did stop
        // at its page.
        EXPECT_EQ(host.help, 1);

        // A page's message box names the page as its owner.
        host.silent.MessageBox(u"From the page", u"Page", MB_OK | MB_ICONWARNING);
        ASSERT_EQ(vnui::MessageBoxes().size(), 1u);
        EXPECT_EQ(vnui::MessageBoxes()[0].ownerTemplate, static_cast<UINT>(IDD_PAGE));
        EXPECT_EQ(vnui::MessageBoxes()[0].type, static_cast<UINT>(MB_OK | MB_ICONWARNING));
    });
    // The flags are read right after the modal run, with no event processing in between:
    // WM_DESTROY must have reached the host and both pages by then.
    EXPECT_TRUE(host.destroyed);
    EXPECT_TRUE(host.helpful.destroyed);
    EXPECT_TRUE(host.silent.destroyed);
    EXPECT_EQ(host.helpful.m_hWnd, nullptr);
}

namespace {

// A control that keeps some of its own notifications (reflection).
class SelfishEdit : public CEdit {
public:
    // Decides whether the parent dialog still gets the change notification: true stops it at the
    // control, false lets it through.
    bool keep = true;
    int seen = 0;
    // Called with the parent's message before the parent handles it. The notification code sits in
    // the high word of wParam; anything other than EN_CHANGE is passed on uncounted.
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM, LRESULT*) override {
        if (message == WM_COMMAND && HIWORD(wParam) == EN_CHANGE) {
            ++seen;
            return keep;
        }
        return FALSE;
    }
};

// DDX_Control attaches m_edit to the template's edit window during the first data exchange. Until
// then the control has no object that could see its notifications.
class ReflectDialog : public RecordingDialog {
public:
    SelfishEdit m_edit;
    void DoDataExchange(CDataExchange* pDX) override { DDX_Control(pDX, IDC_EDIT, m_edit); }
};

}  // namespace

TEST_F(Dialogs, ControlSeesItsNotificationFirstAndCanStopIt) {
    ReflectDialog dlg;
    // The checks run during initialisation, with m_edit already attached. The cast holds because
    // this function is given to a ReflectDialog only.
    dlg.onInit = [](RecordingDialog& d) {
        auto& self = static_cast<ReflectDialog&>(d);
        self.m_edit.SetWindowText(u"kept");
        EXPECT_EQ(self.m_edit.seen, 1);
        // Setting the text raises EN_CHANGE: with keep true the control has seen 1 and the dialog
        // 0, with keep false the totals become 2 and 1.
        EXPECT_EQ(d.Count(WM_COMMAND, EN_CHANGE, IDC_EDIT), 0);
        self.m_edit.keep = false;
        self.m_edit.SetWindowText(u"passed on");
        EXPECT_EQ(self.m_edit.seen, 2);
        EXPECT_EQ(d.Count(WM_COMMAND, EN_CHANGE, IDC_EDIT), 1);
        // A temporary object for a window without one; the permanent one once attached.
        EXPECT_EQ(CWnd::FromHandle(self.m_edit.m_hWnd), &self.m_edit);
        CWnd* label = d.GetDlgItem(IDC_LABEL);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(CWnd::FromHandlePermanent(label->m_hWnd), nullptr);
        // A second lookup must give the same temporary object, not a new one for each call.
        EXPECT_EQ(d.GetDlgItem(IDC_LABEL), label);
        // Ends the dialog from within its own initialisation, so DoModal returns IDOK without any
        // user input.
        d.EndDialog(IDOK);
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.m_edit.m_hWnd, nullptr);  // detached when the window went
}

// Each case changes one thing during initialisation, then reads which control has the focus once
// the dialog is open.
TEST_F(Dialogs, InitialFocusIsTheFirstTabStopUnlessInitialisationPlacedIt) {
    struct Case {
        const char* what;
        std::function<void(RecordingDialog&)> init;
        int focused;
    } cases[] = {
        {"default", [](RecordingDialog&) {}, IDC_EDIT},
        {"placed by OnInitDialog", [](RecordingDialog& d) { d.GotoDlgCtrl(d.GetDlgItem(IDC_PASSWORD)); }, IDC_PASSWORD},
        {"first tab stop disabled", [](RecordingDialog& d) { d.GetDlgItem(IDC_EDIT)->EnableWindow(FALSE); }, IDC_PASSWORD},
    };
    for (const Case& c : cases) {
        RecordingDialog dlg;
        dlg.onInit = c.init;
        int focused = 0;
        RunModal(dlg, IDD_CONTROLS, [&](HWND) {
            // Stays 0 if no window has the focus, which matches none of the expected ids.
            if (CWnd* f = CWnd::GetFocus()) focused = f->GetDlgCtrlID();
        });
        EXPECT_EQ(focused, c.focused) << c.what;
        // Exactly one EN_SETFOCUS means the focus went straight to its target and was not set
        // there a second time.
        EXPECT_EQ(dlg.Count(WM_COMMAND, EN_SETFOCUS, c.focused), 1) << c.what;
    }
}

namespace {
// Counts requests to cancel without calling the base class, so the dialog stays open until
// EndDialog is called directly.
class StubbornDialog : public RecordingDialog {
public:
    StubbornDialog() : RecordingDialog(IDD_NESTED) {}
    int cancels = 0;
    void OnCancel() override { ++cancels; }  // refuses to close
};
}  // namespace

TEST_F(Dialogs, EscapeAndCloseGoThroughOnCancelWhichMayRefuse) {
    struct Case {
        const char* what;
        std::function<void(CDialog&, HWND)> ask;
    } cases[] = {
        {"Escape", [](CDialog&, HWND h) { vnui::UserKey(h, VK_ESCAPE); }},
        {"WM_CLOSE", [](CDialog& d, HWND) { d.SendMessage(WM_CLOSE); }},
        {"Cancel button", [](CDialog&, HWND h) { vnui::UserClick(vnui::FindControl(h, IDCANCEL)); }},
    };
    for (const Case& c : cases) {
        StubbornDialog dlg;
        bool stillOpen = false;
        INT_PTR result = RunModal(dlg, IDD_NESTED, [&](HWND h) {
            c.ask(dlg, h);
            // A close that was merely queued would take effect here, so the state read next shows
            // a real refusal.
            vnui::ProcessEvents();
            stillOpen = vnui::GetControlState(h).visible && vnui::ActiveModalDialog() == h;
            // EndDialog does not pass through OnCancel, so the count stays at 1. The value 7 is
            // neither IDOK nor IDCANCEL, which shows that the result comes from this call.
            dlg.EndDialog(7);
        });
        EXPECT_EQ(dlg.cancels, 1) << c.what;
        EXPECT_TRUE(stillOpen) << c.what;
        EXPECT_EQ(result, 7) << c.what;
    }
}

// Tab and Shift+Tab in template order, the tab control once and the page on show right after it;
// hidden pages and disabled controls are passed by.
TEST_F(Dialogs, TabVisitsEachStopOnceWithThePageAfterItsTabControl) {
    PageHost host;
    RunModal(host, IDD_HOST, [&](HWND h) {
        HWND tab = vnui::FindControl(h, IDC_TAB);
        HWND pageEdit = ::GetDlgItem(host.helpful.m_hWnd, IDC_PAGE_EDIT);
        // The order is that seen from OK, the last control but one in the template: Cancel, then
        // round to the tab control, its page's edit, and OK again.
        const std::vector<HWND> forward = {::GetDlgItem(h, IDCANCEL), tab, pageEdit, ::GetDlgItem(h, IDOK)};
        ASSERT_TRUE(vnui::UserFocus(::GetDlgItem(h, IDOK)));
        // Two rounds of four keys cross the end of the template twice and finish on OK, where the
        // backward walk starts.
        for (size_t round = 0; round < 2; ++round)
            for (size_t i = 0; i < forward.size(); ++i) {
                vnui::UserKey(h, VK_TAB);
                EXPECT_EQ(vnui::FocusWindow(), forward[i]) << "forward, stop " << i;
            }
        // Skips the first reversed entry because OK already has the focus; the walk is then page
        // edit, tab control, Cancel.
        for (auto it = forward.rbegin() + 1; it != forward.rend(); ++it) {
            vnui::UserKey(h, VK_TAB, vnui::KeyShift);
            EXPECT_EQ(vnui::FocusWindow(), *it) << "backward";
        }
        EXPECT_EQ(vnui::FocusWindow(), ::GetDlgItem(h, IDCANCEL));
        // With OK disabled, the stop after the page's edit is Cancel.
        host.GetDlgItem(IDOK)->EnableWindow(FALSE);
        vnui::UserFocus(pageEdit);
        vnui::UserKey(h, VK_TAB);
        EXPECT_EQ(vnui::FocusWindow(), ::GetDlgItem(h, IDCANCEL));
    });
}

TEST_F(Dialogs, ControlStateTellsWhichSidesItsParentsCutOff) {
    PageHost host;
    RunModal(host, IDD_HOST, [&](HWND h) {
        CWnd* edit = host.helpful.GetDlgItem(IDC_PAGE_EDIT);
        EXPECT_EQ(vnui::GetControlState(edit->m_hWnd).clippedSides, 0u);
        RECT page;
        host.helpful.GetClientRect(&page);
        // Starts inside the page and ends 30 past its right and 10 past its bottom edge, so two
        // flags are expected together.
        RECT over = {page.right - 20, page.bottom - 5, page.right + 30, page.bottom + 10};
        edit->MoveWindow(&over);
        EXPECT_EQ(vnui::GetControlState(edit->m_hWnd).clippedSides, vnui::ClippedRight | vnui::ClippedBottom);
        RECT left = {-4, 2, 40, 20};
        edit->MoveWindow(&left);
        vnui::ControlState s = vnui::GetControlState(edit->m_hWnd);
        EXPECT_EQ(s.clippedSides, vnui::ClippedLeft);
        // The width from -4 to 40 is 44: the reported rectangle is the control's full size, not
        // the part left visible.
        EXPECT_EQ(s.rect.right - s.rect.left, 44);
        EXPECT_EQ(vnui::GetControlState(vnui::FindControl(h, IDOK)).clippedSides, 0u);
    });
}

// At the prompt a box is on show while the next lines run: an answer given then is the box's.
TEST_F(Dialogs, AnAnswerGivenWhileABoxIsOnShowAnswersThatBox) {
    // In unattended mode the box would be answered without being shown; here it must stay open so
    // that an answer can arrive meanwhile.
    vnui::SetUnattended(false);
    // The timer cannot fire until events are processed, and that first happens inside the box's
    // own loop, so the answer comes while the box is up.
    QTimer::singleShot(0, [] { vnui::AnswerNextMessageBox(IDNO); });
    // Should the answer not reach it, the box still goes, so that the test fails instead of waiting.
    QTimer::singleShot(3000, [] {
        if (QWidget* box = QApplication::activeModalWidget()) box->close();
    });
    const int result = MessageBoxW(nullptr, u"Go on?", u"Question", MB_YESNO | MB_ICONQUESTION);
    // Restored before the checks, so that the second box below returns by itself.
    vnui::SetUnattended(true);
    EXPECT_EQ(result, IDNO);
    ASSERT_EQ(vnui::MessageBoxes().size(), 1u);
    EXPECT_EQ(vnui::MessageBoxes()[0].result, IDNO);
    // Used up: the next box takes the default again.
    EXPECT_EQ(MessageBoxW(nullptr, u"Next", u"Question", MB_OK), IDOK);
}

// A cancelled answer never acts: the dialog takes the answer queued after it.
TEST_F(Dialogs, CancelledModalAnswerIsDroppedOldestFirst) {
    EXPECT_FALSE(vnui::CancelNextModal(IDD_NESTED));
    std::vector<int> ran;
    // Queues 1 and then 2 for the same template. The number is captured by value because the loop
    // variable changes, while the list is shared by reference.
    for (int answer : {1, 2})
        vnui::OnNextModal(IDD_NESTED, [&ran, answer](HWND nested) {
            ran.push_back(answer);
            vnui::UserKey(nested, VK_ESCAPE);
        });
    // Removes answer 1, the oldest; the dialog below therefore records just 2.
    EXPECT_TRUE(vnui::CancelNextModal(IDD_NESTED));
    CDialog nested(IDD_NESTED);
    EXPECT_EQ(nested.DoModal(), IDCANCEL);
    EXPECT_EQ(ran, std::vector<int>{2});
    // The dialog has used up answer 2, so nothing is left to cancel.
    EXPECT_FALSE(vnui::CancelNextModal(IDD_NESTED));
}
