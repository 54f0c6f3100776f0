// The dialog framework: tabbed main dialogs and their pages, dialog data, column widths, help,
// registry access and task dialogs.
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <HostUi.h>
#include <vnuser.h>

#include <FakeHost.h>

#include "fixtures/HostTestIds.h"

namespace {

// Opens a tabbed dialog from a test resource library, acts on it as a user or through its own
// methods, and compares what the dialog and its pages recorded. DoModal blocks until the dialog
// closes, so Run registers the action first, and each action ends by closing the dialog. TestMain
// reads its last tab when it opens and stores it on OK, a round trip one test follows over two
// dialogs. HostFramework sets the resources the pages load from and demands that the task-dialog
// library stays unloaded, while HostTaskDialog has tests that load it. Registry text is read
// straight from values the test has written.
class TestPage : public CVnUiTabChildDialog {
public:
    TestPage() : CVnUiTabChildDialog(nullptr, nullptr) {}
    BOOL OnInitDialog() override {
        CVnUiTabChildDialog::OnInitDialog();
        ++inits;
        // Kept from this moment, to show that a page can already reach its main dialog while it is
        // being set up.
        mainAtInit = GetMainDialog();
        return TRUE;
    }
    void OnMainDialogOK() override { ++oks; }
    void OnMainDialogCancel() override { ++cancels; }
    BOOL OnTabChanging() override { return !refuseToLeave; }
    bool refuseToLeave = false;
    int inits = 0, oks = 0, cancels = 0;
    CKrUiTabMainDialog* mainAtInit = nullptr;
};

class ListPage : public TestPage {
public:
    CListCtrl list;
    void DoDataExchange(CDataExchange* pDX) override {
        TestPage::DoDataExchange(pDX);
        // Ties the member to the control in the page's window; until this exchange has run, list
        // has no window to work on.
        DDX_Control(pDX, IDC_TEST_LIST, list);
    }
    BOOL OnInitDialog() override {
        // Has to come first: the base initialisation runs the data exchange that attaches list,
        // and the columns need an attached control.
        TestPage::OnInitDialog();
        list.InsertColumn(0, u"Name", LVCFMT_LEFT, 60);
        // Both widths are starting values: the test of stored widths changes 70 to 150 and leaves
        // 60 alone.
        list.InsertColumn(1, u"Value", LVCFMT_LEFT, 70);
        return TRUE;
    }
};

// Its text is exchanged and limited like a comment box.
class EditPage : public TestPage {
public:
    CString text;
    void DoDataExchange(CDataExchange* pDX) override {
        TestPage::DoDataExchange(pDX);
        DDX_Text(pDX, IDC_TEST_EDIT, text);
        // Checks the control exchanged just before it, so it must directly follow its DDX_Text.
        DDV_MaxChars(pDX, text, 4);
    }
};

class TestMain : public CVnUiTabMainDialog {
public:
    // The main dialog gets its resources explicitly, while the pages, created with null arguments,
    // depend on the current resource handle.
    explicit TestMain(HINSTANCE resources) : CVnUiTabMainDialog(IDD_TEST_MAIN, nullptr, resources) {}

    CVnUiTab tab;
    EditPage first;
    ListPage second;
    BOOL hadTabData = FALSE;
    DWORD tabAtOpening = 0;
    std::vector<int> changing;      // GetActiveTab at each TCN_SELCHANGING
    std::vector<int> switches;      // GetActiveTab at each TCN_SELCHANGE
    std::vector<bool> pageVisible;  // whether that page was already on show

    void DoDataExchange(CDataExchange* pDX) override {
        CVnUiTabMainDialog::DoDataExchange(pDX);
        DDX_Control(pDX, IDC_TEST_TAB, tab);
    }
    BOOL OnInitDialog() override {
        // Becomes the last part of the registry key for dialog data, ending in Dialogs\HostTest,
        // so it must be set before GetDialogData reads.
        SetDialogName(u"HostTest");
        // Attaches tab through DoDataExchange, so tabs can be added only after it.
        CVnUiTabMainDialog::OnInitDialog();
        SetContextHelpPrefix(u"HostTestHelp");
        tab.AddTab(0, u"First", IDD_TEST_PAGE_EDIT, &first);
        tab.AddTab(1, u"Second", IDD_TEST_PAGE_LIST, &second);
        // On a first opening nothing is stored: the result is FALSE and the initial 0 selects the
        // first tab.
        hadTabData = GetDialogData(u"LastActiveTab", tabAtOpening);
        tab.SetActiveTab(static_cast<int>(tabAtOpening));
        // Applies stored widths to the columns that ListPage::OnInitDialog inserts, so it has to
        // follow the adding of that page. Storing the widths is left to the framework, as nothing
        // in this class does it.
        GetColumnSizes(second.list);
        return TRUE;
    }
    void OnOK() override {
        // Read before the base OK closes the dialog, while the tab control still exists.
        SetDialogData(u"LastActiveTab", static_cast<DWORD>(tab.GetActiveTab()));
        CVnUiTabMainDialog::OnOK();
    }
    // Sent before the switch, so the active tab is still the old one. A result of 0 allows the
    // change; any other value would prevent it.
    void OnTabSelChanging(NMHDR*, LRESULT* result) {
        changing.push_back(tab.GetActiveTab());
        *result = 0;
    }
    void OnTabSelChange(NMHDR*, LRESULT* result) {
        const int active = tab.GetActiveTab();
        switches.push_back(active);
        // Taken during the notification, because a look afterwards could not tell whether the page
        // was shown before or after it.
        pageVisible.push_back(vnui::GetControlState(tab.GetPage(active)->m_hWnd).visible);
        *result = 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(TestMain, CVnUiTabMainDialog)
ON_NOTIFY(TCN_SELCHANGING, IDC_TEST_TAB, OnTabSelChanging)
ON_NOTIFY(TCN_SELCHANGE, IDC_TEST_TAB, OnTabSelChange)
END_MESSAGE_MAP()

bool Visible(CWnd& w) { return vnui::GetControlState(w.m_hWnd).visible; }

// Runs the framework with the task-dialog library absent: nothing here may need it.
class HostFramework : public FakeHostTest {
protected:
    void SetUp() override {
        FakeHostTest::SetUp();
        vnhost::SetTaskDialogLibraryAvailable(false);
        // VN_BIN_DIR must be set, as a std::string cannot be made from a null pointer.
        const std::string path = std::string(std::getenv("VN_BIN_DIR")) + "/HostTestRes.dll";
        m_res = LoadLibraryW(U16(path).c_str());
        // On failure googletest skips the test's body but still runs TearDown, which is why the
        // handle is tested there before it is freed.
        ASSERT_NE(m_res, nullptr) << path;
        m_previous = AfxGetResourceHandle();
        AfxSetResourceHandle(m_res);  // pages load their templates from the current resources
    }
    void TearDown() override {
        // Goes before FreeLibrary, so that the current resource handle does not point into an
        // unloaded module.
        AfxSetResourceHandle(m_previous);
        if (m_res) FreeLibrary(m_res);
        // Checked after every test of this fixture, so a framework path that loads the library
        // fails the test that took it.
        EXPECT_FALSE(vnhost::TaskDialogLibraryLoaded());
        FakeHostTest::TearDown();
    }
    // Runs the dialog with the action once it is on show.
    INT_PTR Run(TestMain& dialog, std::function<void(HWND)> action) {
        bool ran = false;
        vnui::OnNextModal(IDD_TEST_MAIN, [&](HWND h) {
            ran = true;
            action(h);
        });
        INT_PTR result = dialog.DoModal();
        // The waiting callback refers to locals of this call. Left registered, it would run on the
        // next dialog with this ID, after those locals are gone.
        if (!ran)
            vnui::CancelNextModal(IDD_TEST_MAIN);
        EXPECT_TRUE(ran) << "the dialog did not open";
        return result;
    }
    HMODULE m_res = nullptr;
    HINSTANCE m_previous = nullptr;
};

TEST_F(HostFramework, OnlyTheUsersTabSwitchNotifies) {
    TestMain dialog(m_res);
    INT_PTR result = Run(dialog, [&](HWND h) {
        EXPECT_EQ(dialog.tab.GetPageCount(), 2);
        EXPECT_EQ(dialog.first.inits, 1);
        EXPECT_EQ(dialog.second.inits, 1);
        EXPECT_EQ(dialog.second.mainAtInit, &dialog);
        EXPECT_EQ(dialog.tab.GetActiveTab(), 0);
        EXPECT_TRUE(Visible(dialog.first));
        EXPECT_FALSE(Visible(dialog.second));

        // A switch made by code shows the page but sends no TCN_SELCHANGE; the empty list below
        // confirms it.
        EXPECT_TRUE(dialog.tab.SetActiveTab(1));
        EXPECT_EQ(dialog.tab.GetActiveTab(), 1);
        EXPECT_TRUE(Visible(dialog.second));
        EXPECT_FALSE(Visible(dialog.first));
        // Two pages have the indexes 0 and 1, so 2 is refused.
        EXPECT_FALSE(dialog.tab.SetActiveTab(2));
        EXPECT_TRUE(dialog.switches.empty());

        // The same kind of switch made by the user does notify, once and with the new index.
        EXPECT_TRUE(vnui::UserSwitchTab(vnui::FindControl(h, IDC_TEST_TAB), 0));
        EXPECT_EQ(dialog.switches, std::vector<int>{0});
        EXPECT_EQ(dialog.pageVisible, std::vector<bool>{true});
        EXPECT_FALSE(Visible(dialog.second));

        EXPECT_TRUE(vnui::UserClick(vnui::FindControl(h, ID_HELP)));
        EXPECT_TRUE(vnui::UserClick(vnui::FindControl(h, IDOK)));
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dialog.first.oks, 1);
    // OK reaches the second page too, although the first is the one on show.
    EXPECT_EQ(dialog.second.oks, 1);
    ASSERT_EQ(vnhost::HelpCalls().size(), 1u);
    EXPECT_EQ(vnhost::HelpCalls()[0].topic, u"HostTestHelp");
}

// A click and the page keys switch alike: TCN_SELCHANGING while the old page is current, then
// TCN_SELCHANGE with the new one on show; a page that refuses to be left stays.
TEST_F(HostFramework, PageKeysSwitchAsAClickDoesAndAPageMayRefuse) {
    struct Case {
        const char* what;
        // 0 marks the case that clicks the tab instead of pressing a key.
        int vk;
        unsigned modifiers;
    } const cases[] = {
        {"click", 0, 0},
        {"Ctrl+Tab", VK_TAB, vnui::KeyControl},
        {"Ctrl+Shift+Tab", VK_TAB, vnui::KeyControl | vnui::KeyShift},
        {"Ctrl+PgDn", VK_NEXT, vnui::KeyControl},
        {"Ctrl+PgUp", VK_PRIOR, vnui::KeyControl},
    };
    TestMain dialog(m_res);
    Run(dialog, [&](HWND h) {
        HWND tab = vnui::FindControl(h, IDC_TEST_TAB);
        for (const Case& c : cases) {
            // With two tabs, forward and backward both lead to 1 - from. Starting at 0 the five
            // cases go 1, 0, 1, 0, 1, so Ctrl+PgDn wraps from the last tab and Ctrl+PgUp from the
            // first.
            const int from = dialog.tab.GetActiveTab();
            // Emptied for each case, so that exactly one entry per list proves exactly one
            // notification.
            dialog.changing.clear();
            dialog.switches.clear();
            dialog.pageVisible.clear();
            // Keys go where the focus is, here into the page on show.
            vnui::UserFocus(vnui::FindControl(h, IDC_TEST_EDIT));
            if (c.vk) EXPECT_TRUE(vnui::UserKey(h, c.vk, c.modifiers)) << c.what;
            else EXPECT_TRUE(vnui::UserSwitchTab(tab, 1 - from)) << c.what;
            EXPECT_EQ(dialog.changing, std::vector<int>{from}) << c.what;
            EXPECT_EQ(dialog.switches, std::vector<int>{1 - from}) << c.what;
            EXPECT_EQ(dialog.pageVisible, std::vector<bool>{true}) << c.what;
        }
        // The odd number of switches ends on the second page, which the refusal below needs as the
        // page being left.
        ASSERT_EQ(dialog.tab.GetActiveTab(), 1);
        dialog.second.refuseToLeave = true;
        dialog.changing.clear();
        dialog.switches.clear();
        // The key counts as handled even though the page refuses the switch.
        EXPECT_TRUE(vnui::UserKey(h, VK_TAB, vnui::KeyControl));
        vnui::UserSwitchTab(tab, 0);
        EXPECT_EQ(dialog.tab.GetActiveTab(), 1);
        // Looks at the control itself as well: its selected tab must not move away while the page
        // stays.
        EXPECT_EQ(vnui::GetControlState(tab).selection, std::vector<int>{1});
        EXPECT_TRUE(Visible(dialog.second));
        // The page is asked before TCN_SELCHANGING is sent, so a refusal leaves both lists empty.
        EXPECT_TRUE(dialog.changing.empty());
        EXPECT_TRUE(dialog.switches.empty());
        // Refusing to leave a tab does not stop the dialog from closing.
        vnui::UserKey(h, VK_ESCAPE);
    });
}

// Help opens over its dialog, is named by the dialog's title and closes with Escape.
TEST_F(HostFramework, HelpWindowOpensOverItsDialogAndEscapeClosesIt) {
    TestMain dialog(m_res);
    // Lets the help window really open; the unattended mode is restored after Run, outside the
    // action, so a failed ASSERT in there cannot skip it.
    vnui::SetUnattended(false);
    Run(dialog, [&](HWND h) {
        EXPECT_TRUE(vnui::UserKey(h, VK_F1));
        QWidget* owner = QApplication::activeModalWidget();
        ASSERT_NE(owner, nullptr);
        auto* help = owner->findChild<QWidget*>("VnHostHelp");
        ASSERT_NE(help, nullptr);
        vnui::ProcessEventsUntil([help] { return help->isVisible(); }, 1000);
        EXPECT_TRUE(help->isWindow());
        // Opening over the dialog is taken to mean that the centre of the help lies within the
        // dialog's frame.
        EXPECT_TRUE(owner->frameGeometry().contains(help->frameGeometry().center()));
        auto* title = help->findChild<QLabel*>("VnHostHelpTitle");
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), QStringLiteral("Host Test"));
        EXPECT_EQ(help->windowTitle(), QStringLiteral("Host Test - Help"));

        // Becomes null when the widget is destroyed, so the wait below demands that Escape deletes
        // the window and does not merely hide it. The plain pointer must not be used after that.
        QPointer<QWidget> gone(help);
        // Sent to the focused widget, as a real key press would be, and to the help window when
        // nothing has the focus.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : help, Qt::Key_Escape);
        vnui::ProcessEventsUntil([&gone] { return gone.isNull(); }, 1000);
        EXPECT_TRUE(gone.isNull());
        EXPECT_EQ(vnui::ActiveModalDialog(), h);  // Escape closed the help, not the dialog
        vnui::UserKey(h, VK_ESCAPE);
    });
    vnui::SetUnattended(true);
    ASSERT_EQ(vnhost::HelpCalls().size(), 1u);
    EXPECT_EQ(vnhost::HelpCalls()[0].topic, u"HostTestHelp");
}

// The derived OK has already applied the pages: the framework's OK only closes.
TEST_F(HostFramework, OkClosesWithoutValidatingThePagesAgain) {
    TestMain dialog(m_res);
    INT_PTR result = Run(dialog, [&](HWND h) {
        // 19 characters against the limit of 4, so another validation would fail, show a message
        // box and keep the dialog open.
        dialog.first.SetDlgItemText(IDC_TEST_EDIT, u"longer than allowed");
        EXPECT_TRUE(vnui::UserClick(vnui::FindControl(h, IDOK)));
        // Used only if OK left the dialog open: it lets DoModal return, so the test fails on its
        // result instead of hanging.
        if (vnui::ActiveModalDialog() == h) vnui::UserClick(vnui::FindControl(h, IDCANCEL));
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(vnui::MessageBoxes().empty());
    EXPECT_EQ(dialog.first.oks, 1);
    EXPECT_EQ(dialog.first.cancels, 0);
}

TEST_F(HostFramework, DialogDataAndColumnWidthsSurviveTheDialog) {
    {
        // Lives in its own block, so the first dialog is destroyed before the second opens and the
        // values can come only from storage.
        TestMain dialog(m_res);
        INT_PTR result = Run(dialog, [&](HWND) {
            EXPECT_FALSE(dialog.hadTabData);
            dialog.tab.SetActiveTab(1);
            dialog.second.list.SetColumnWidth(1, 150);
            // Calls the handler directly; it stores tab 1 and then closes the dialog.
            dialog.OnOK();
        });
        EXPECT_EQ(result, IDOK);
    }
    TestMain again(m_res);
    INT_PTR result = Run(again, [&](HWND h) {
        EXPECT_TRUE(again.hadTabData);
        EXPECT_EQ(again.tabAtOpening, 1u);
        EXPECT_EQ(again.tab.GetActiveTab(), 1);
        // The untouched column keeps its starting width, while the one set to 150 must not fall
        // back to 70.
        EXPECT_EQ(again.second.list.GetColumnWidth(0), 60);
        EXPECT_EQ(again.second.list.GetColumnWidth(1), 150);
        // Escape on a page closes the main dialog.
        EXPECT_TRUE(vnui::UserKey(vnui::FindControl(h, IDC_TEST_LIST), VK_ESCAPE));
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(again.first.cancels, 1);
    EXPECT_EQ(RegistryValue(HKEY_CURRENT_USER, u"Software\\VnHost\\R1\\Dialogs\\HostTest", u"LastActiveTab").type,
              static_cast<DWORD>(REG_DWORD));
}

TEST_F(HostFramework, RegistryAccessReadsTextOfAnyLength) {
    const std::u16string key = u"Software\\VnHost\\R1\\Applications\\HostTest";
    // Long enough to fail a reader that relies on a small fixed buffer, and compared in full
    // below.
    const std::u16string longText(5000, u'x');
    SetRegistryString(HKEY_LOCAL_MACHINE, key, u"Short", u"1");
    SetRegistryString(HKEY_LOCAL_MACHINE, key, u"Long", longText);
    SetRegistryString(HKEY_LOCAL_MACHINE, key, u"Expand", u"%HOME%", REG_EXPAND_SZ);
    SetRegistryDword(HKEY_LOCAL_MACHINE, key, u"Number", 1);

    CKrUiRegistryAccess absent(HKEY_LOCAL_MACHINE, u"Software\\VnHost\\R1\\Applications\\Nothing");
    // A key that does not exist can still be asked for values: it reads as empty text.
    EXPECT_FALSE(absent.IsOpen());
    EXPECT_TRUE(absent.GetString(u"Short").IsEmpty());

    CKrUiRegistryAccess access(HKEY_LOCAL_MACHINE, key.c_str());
    ASSERT_TRUE(access.IsOpen());
    // Value names ignore case, so "short" finds "Short".
    EXPECT_EQ(access.GetString(u"short").str(), u"1");
    EXPECT_EQ(access.GetString(u"Long").str(), longText);
    // Text of the expandable type comes back as stored, with the variable not replaced.
    EXPECT_EQ(access.GetString(u"Expand").str(), u"%HOME%");
    // A number is not turned into text: the stored 1 reads as empty, just like a missing value.
    EXPECT_TRUE(access.GetString(u"Number").IsEmpty());
    EXPECT_TRUE(access.GetString(u"Missing").IsEmpty());
}

const char16_t kTaskDialogs[] = u"/VnTaskDialogs;component/TaskDialogs.xaml";
const char16_t kNotice[] = u"VnSignApp.DigitalIDNotAvailable";

// A fixture apart from HostFramework, whose TearDown would fail any test that loads the library.
class HostTaskDialog : public FakeHostTest {};

TEST_F(HostTaskDialog, LibraryIsLoadedOnFirstUseOnly) {
    { KrTaskDialog unused; }
    // Creating and destroying a task dialog is not a use; only loading a definition brings the
    // library in.
    EXPECT_FALSE(vnhost::TaskDialogLibraryLoaded());

    KrTaskDialog notice;
    ASSERT_TRUE(notice.LoadFromFile(kTaskDialogs, kNotice, nullptr, 1));
    EXPECT_TRUE(vnhost::TaskDialogLibraryLoaded());
    // The answer serves one dialog only, so the second ShowDialog goes unanswered.
    vnhost::AnswerNextTaskDialog(1001);
    EXPECT_EQ(notice.ShowDialog(nullptr), 1001);
    EXPECT_EQ(notice.ShowDialog(nullptr), 2);  // nobody answers: Close

    ASSERT_EQ(vnhost::TaskDialogsShown().size(), 2u);
    EXPECT_EQ(vnhost::TaskDialogsShown()[0].definition, kNotice);
    EXPECT_EQ(vnhost::TaskDialogsShown()[0].result, 1001);

    KrTaskDialog other;
    // An unknown name fails to load and adds nothing to the two dialogs already recorded.
    EXPECT_FALSE(other.LoadFromFile(kTaskDialogs, u"VnSignApp.NoSuchDefinition", nullptr, 1));
    EXPECT_EQ(vnhost::TaskDialogsShown().size(), 2u);
}

TEST_F(HostTaskDialog, WithoutLibraryOrDefinitionsNothingIsShown) {
    struct Case {
        bool libraryAvailable;
        bool definitionsPresent;
    } cases[] = {{false, true}, {true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.libraryAvailable);
        // Clears what the case before left behind, so the loaded state checked at the end belongs
        // to this case alone.
        vnhost::ResetHost();
        vnhost::SetTaskDialogLibraryAvailable(c.libraryAvailable);
        if (!c.definitionsPresent) vnhost::SetTaskDialogFile(U16((TempDir() / "missing.json").string()));
        KrTaskDialog notice;
        EXPECT_FALSE(notice.LoadFromFile(kTaskDialogs, kNotice, nullptr, 1));
        // Showing a dialog whose definition failed to load is allowed and must leave no record.
        notice.ShowDialog(nullptr);
        EXPECT_TRUE(vnhost::TaskDialogsShown().empty());
        // With the library present, the missing definitions are noticed only after it has been
        // loaded; with it absent, nothing gets loaded.
        EXPECT_EQ(vnhost::TaskDialogLibraryLoaded(), c.libraryAvailable);
    }
}

}  // namespace
