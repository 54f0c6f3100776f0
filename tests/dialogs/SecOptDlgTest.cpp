#include <sqlite3.h>

#include <cstdlib>
#include <optional>

#include <ProfileStore.h>
#include <SecOptDlg.h>

#include "MainDialogTestSupport.h"

namespace {

// The framework's dialog data of the dialog named "VnSecOpt", read and written without a window.
struct DialogDataProbe : CKrUiDialog {
    // The dialog is never opened; only its name matters, since the stored data is found through
    // it. It has to stay equal to the name that CSecOptDlg gives itself, or the helpers below
    // would read and write a different entry.
    DialogDataProbe() : CKrUiDialog(IDD_SECURITY_OPTIONS, nullptr, nullptr) { SetDialogName(u"VnSecOpt"); }
};

// Returns no value when nothing was stored, which lets a test tell an OK that stored page 0 from
// one that stored nothing.
std::optional<DWORD> StoredLastActiveTab()
{
    DWORD value = 0;
    if (!DialogDataProbe().GetDialogData(u"LastActiveTab", value))
        return std::nullopt;
    return value;
}

// Sets up the page that the dialog should restore, so it has to be called before the dialog opens.
void StoreLastActiveTab(DWORD value) { DialogDataProbe().SetDialogData(u"LastActiveTab", value); }

// Reads the remembered digital ID's serial number. The profile hands over a string that the caller
// must release with free, so the text is copied first. A missing value, or one that is not a
// string, gives an empty text.
std::u16string LastCertificate()
{
    ProfileValue value{};
    ReadProfileValue(&value);
    std::u16string text;
    if (value.kind == PROFILE_STR && value.text) {
        text = value.text;
        free(value.text);
    }
    return text;
}

// Makes a null pointer visible as "(null)", so that it differs from an empty string in comparisons
// and in failure output. Building a u16string directly from null would be undefined behaviour.
std::u16string Str16(const WCHAR* text) { return text ? std::u16string(text) : std::u16string(u"(null)"); }

}  // namespace

using SecOptDlgTest = DialogTest;

// With no record to start from, OK has to build one. An empty password still leads to exactly one
// write, of a record with nothing set; a new password also brings in the provider fields from the
// catalogue's default entry.
TEST_F(SecOptDlgTest, OkOnADrawingWithoutARecord)
{
    struct Case {
        std::u16string password;
    } cases[] = {{u""}, {u"Secret1"}};
    AllowEncryption();
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.password));
        // Removes the record and the write count of the row before. The policy set ahead of the
        // loop survives this, so the Password page is there in both rows.
        vnhost::ResetHost();
        INT_PTR result = RunMain([&](CSecOptDlg& dialog, HWND hwnd) {
            if (!c.password.empty())
                vnui::UserType(PageControl(dialog.m_passwordTab, IDC_PASSWORD_EDIT), c.password);
            // In the row with the empty password no confirmation comes, and the watch drops its
            // unused answer when it goes out of scope.
            ModalWatch confirm(IDD_CONFIRM_PASSWORD, ConfirmWith(c.password));
            ClickOk(hwnd);
        });
        EXPECT_EQ(result, IDOK);
        ASSERT_EQ(vnhost::SetSecurityParamsCount(), 1);
        const SecurityParams* r = vnhost::DrawingRecord();
        ASSERT_NE(r, nullptr);
        // A literal instead of sizeof, so that a change in the layout of SecurityParams makes the
        // test fail instead of moving along with it.
        EXPECT_EQ(r->size, 80u);
        EXPECT_EQ(r->certSubject, nullptr);
        EXPECT_EQ(r->certIssuer, nullptr);
        EXPECT_EQ(r->certSerialNumber, nullptr);
        EXPECT_EQ(r->comment, nullptr);
        EXPECT_EQ(r->timeServer, nullptr);
        if (c.password.empty()) {
            EXPECT_EQ(r->flags, 0u);
            EXPECT_EQ(r->password, nullptr);
            EXPECT_EQ(r->providerName, nullptr);
            EXPECT_EQ(r->providerType + r->algorithmId + r->keyLength, 0u);
        } else {
            EXPECT_EQ(r->flags, SECOPT_ENCRYPT_DATA);
            EXPECT_TRUE(vnhost::DrawingPasswordEquals(c.password));
            // These values come from kDefaultProvider: type 1, algorithm 26625 and its default key
            // length of 128, which is also its maximum.
            EXPECT_EQ(Str16(r->providerName), u"Example Base Provider");
            EXPECT_EQ(r->providerType, 1u);
            EXPECT_EQ(r->algorithmId, 26625u);
            EXPECT_EQ(r->keyLength, 128u);
        }
        // Set on every completed OK, whatever changed.
        EXPECT_EQ(vnhost::SysVarDescription(u"FIELDEVAL"), u"5003:0");
        EXPECT_EQ(StoredLastActiveTab(), std::optional<DWORD>(0));
    }
}

TEST_F(SecOptDlgTest, OkKeepsWhatThePagesDoNotGovern)
{
    // The stored record is the starting point for OK, and only what the pages govern is replaced.
    // In the first row the additional bits 0x4100 come through unchanged. In the second, 0x100
    // gains SECOPT_ENCRYPT_DATA, while "Stored" and its 56 bits are kept although the catalogue
    // lists no such provider.
    struct Case {
        const char* name;
        SecurityParams record;
        std::u16string typed;  // empty: the box is left as it is
        uint32_t flags;
        std::u16string password;
        std::u16string provider;
        uint32_t keyLength;
    } cases[] = {
        {"nothing changed, unknown bits", Record(SECOPT_ENCRYPT_DATA | SECOPT_ENCRYPT_PROPS | 0x4100u, u"pw", u"Stored", 56),
         u"", SECOPT_ENCRYPT_DATA | SECOPT_ENCRYPT_PROPS | 0x4100u, u"pw", u"Stored", 56},
        // A provider already named is kept; the default fills in only a missing one.
        {"new password, provider named", Record(0x100u, nullptr, u"Stored", 56), u"Fresh",
         SECOPT_ENCRYPT_DATA | 0x100u, u"Fresh", u"Stored", 56},
    };
    AllowEncryption();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vnhost::SetDrawingRecord(&c.record);
        RunMain([&](CSecOptDlg& dialog, HWND hwnd) {
            if (!c.typed.empty())
                vnui::UserType(PageControl(dialog.m_passwordTab, IDC_PASSWORD_EDIT), c.typed);
            ModalWatch confirm(IDD_CONFIRM_PASSWORD, ConfirmWith(c.typed));
            ClickOk(hwnd);
        });
        const SecurityParams* r = vnhost::DrawingRecord();
        EXPECT_EQ(r->flags, c.flags);
        EXPECT_TRUE(vnhost::DrawingPasswordEquals(c.password));
        EXPECT_EQ(Str16(r->providerName), c.provider);
        EXPECT_EQ(r->keyLength, c.keyLength);
    }
}

TEST_F(SecOptDlgTest, PolicyAndProductSwitchDecideThePasswordPage)
{
    // Two separate conditions decide on the page. The policy must be the exact string "1"; "01",
    // "1 " and "true" all fail. Even then the page goes when four things coincide: product kind 3,
    // internal services present, function 95 present, and setting 232 equal to "Off" in any letter
    // case tested here. Each of the last four rows breaks one of these and keeps the page.
    struct Case {
        const char* name;
        const char16_t* policy;  // null: no value
        int productKind;
        bool internalServices;
        bool function95;
        std::optional<std::u16string> setting232;
        bool passwordPage;
    } cases[] = {
        {"1", u"1", 0, false, false, std::nullopt, true},
        {"01", u"01", 0, false, false, std::nullopt, false},
        {"1 with a blank", u"1 ", 0, false, false, std::nullopt, false},
        {"true", u"true", 0, false, false, std::nullopt, false},
        {"missing", nullptr, 0, false, false, std::nullopt, false},
        {"kind 3, Off", u"1", 3, true, true, u"Off", false},
        {"kind 3, OFF", u"1", 3, true, true, u"OFF", false},
        {"kind 3, On", u"1", 3, true, true, u"On", true},
        {"kind 3, no internal services", u"1", 3, false, true, u"Off", true},
        {"kind 3, no function 95", u"1", 3, true, false, u"Off", true},
        {"kind 0, Off", u"1", 0, true, true, u"Off", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vnhost::ResetHost();
        // Rows without a policy delete the value, because the one written by an earlier row would
        // otherwise still be in force.
        if (c.policy)
            AllowEncryption(c.policy);
        else
            DeleteRegistryValue(HKEY_LOCAL_MACHINE, u"Software\\VnHost\\R1\\Applications\\VnSecOpt", u"AllowEncryption");
        vnhost::SetProductKind(c.productKind);
        vnhost::SetInternalServicesPresent(c.internalServices);
        vnhost::SetInternalFunction95Present(c.function95);
        vnhost::SetInternalSetting(232, c.setting232);
        // No row expects -1, so a callback that never ran cannot pass as a page count.
        int pages = -1;
        bool passwordWindow = false;
        RunMain([&](CSecOptDlg& dialog, HWND) {
            pages = dialog.m_tabControl.GetPageCount();
            // A page that is left out is not merely hidden: its window is never created. Code that
            // reaches for its controls has to allow for that.
            passwordWindow = dialog.m_passwordTab.GetSafeHwnd() != nullptr;
        });
        EXPECT_EQ(pages, c.passwordPage ? 2 : 1);
        EXPECT_EQ(passwordWindow, c.passwordPage);
    }
}

// A machine hive that another process holds locked is not read as "no policy": the user is told
// why the Password page is missing, and the next opening, with the hive free, shows it again.
TEST_F(SecOptDlgTest, ABusyMachinePolicyIsToldNotHidden)
{
    AllowEncryption();
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((RegistryDir() / "hklm.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    for (const bool busy : {true, false}) {
        SCOPED_TRACE(busy ? "busy" : "free");
        vnui::ClearMessageBoxes();
        int pages = -1;
        RunMain([&](CSecOptDlg& dialog, HWND) { pages = dialog.m_tabControl.GetPageCount(); });
        EXPECT_EQ(pages, busy ? 1 : 2);
        if (busy) {
            ASSERT_EQ(vnui::MessageBoxes().size(), 1u);
            const vnui::MessageBoxRecord& box = vnui::MessageBoxes()[0];
            EXPECT_EQ(box.text, Str(IDS_POLICY_UNREADABLE));
            EXPECT_EQ(box.type, static_cast<UINT>(MB_OK | MB_ICONWARNING));
            EXPECT_EQ(box.ownerTemplate, static_cast<UINT>(IDD_SECURITY_OPTIONS));
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        } else {
            EXPECT_TRUE(vnui::MessageBoxes().empty());
        }
    }
    sqlite3_close(other);
}

// The fixture does not set the policy, so the signatures page is the only one. The stored tab 1 no
// longer exists and the dialog falls back to page 0, which OK then stores. The missing Password
// page must not be read as an empty password, or OK would remove the drawing's encryption.
TEST_F(SecOptDlgTest, WithoutThePolicyOkLeavesEncryptionAloneAndStoresPageZero)
{
    StoreLastActiveTab(1);
    SecurityParams record = Record(SECOPT_ENCRYPT_DATA | SECOPT_ENCRYPT_PROPS, u"pw", u"Stored", 56);
    vnhost::SetDrawingRecord(&record);
    RunMain([&](CSecOptDlg& dialog, HWND hwnd) {
        EXPECT_EQ(dialog.m_tabControl.GetActiveTab(), 0);
        ClickOk(hwnd);
    });
    const SecurityParams* r = vnhost::DrawingRecord();
    EXPECT_EQ(r->flags, SECOPT_ENCRYPT_DATA | SECOPT_ENCRYPT_PROPS);
    EXPECT_TRUE(vnhost::DrawingPasswordEquals(u"pw"));
    EXPECT_EQ(Str16(r->providerName), u"Stored");
    EXPECT_EQ(StoredLastActiveTab(), std::optional<DWORD>(0));
}

TEST_F(SecOptDlgTest, NoDigitalIdNoticeAtMostOncePerRun)
{
    // The notice belongs to the first showing of the signatures page. In the second row the dialog
    // opens on the Password page with no notice, the first switch to page 1 brings it, and the
    // second switch there adds none: 0 at opening, 1 in the end. In the third row page 0 is the
    // signatures page itself, so the notice comes at once.
    struct Case {
        const char* name;
        bool twoPages;
        DWORD lastTab;
        bool usableId;
        size_t atOpening;
        size_t afterSwitches;
    } cases[] = {
        {"signatures page restored", true, 1, false, 1, 1},
        {"password page restored", true, 0, false, 0, 1},
        {"signatures page only", false, 0, false, 1, 1},
        {"digital IDs present", true, 1, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vnhost::ResetHost();
        if (c.twoPages)
            AllowEncryption();
        else
            DeleteRegistryValue(HKEY_LOCAL_MACHINE, u"Software\\VnHost\\R1\\Applications\\VnSecOpt", u"AllowEncryption");
        SetComponentData(ComponentJson({kDefaultProvider}, c.usableId));
        StoreLastActiveTab(c.lastTab);
        // A value that no row expects, so the test fails if the callback never runs.
        size_t atOpening = 99;
        RunMain([&](CSecOptDlg& dialog, HWND) {
            atOpening = vnhost::TaskDialogsShown().size();
            HWND tab = Control(dialog.GetSafeHwnd(), IDC_MAIN_TAB);
            // Visits the signatures page twice, since a single visit could not show that the
            // notice is not repeated. With one page there is nothing to switch to.
            if (c.twoPages)
                for (int page : {1, 0, 1, 0})
                    vnui::UserSwitchTab(tab, page);
        });
        EXPECT_EQ(atOpening, c.atOpening);
        ASSERT_EQ(vnhost::TaskDialogsShown().size(), c.afterSwitches);
        if (c.afterSwitches) {
            EXPECT_EQ(vnhost::TaskDialogsShown()[0].definition, u"VnSignApp.DigitalIDNotAvailable");
        }
    }
}

TEST_F(SecOptDlgTest, NoticeLinkOpensTheTarget)
{
    // Only answer 1001 stands for the link. Closing the notice, or another button number such as
    // 1002, must open nothing.
    struct Case {
        int answer;
        int opens;
    } cases[] = {{1001, 1}, {IDCANCEL, 0}, {1002, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        VnShellClearRecords();
        // Queued before the dialog runs: with the signatures page as the only page, the notice
        // appears during opening, before the callback gets control.
        vnhost::AnswerNextTaskDialog(c.answer);
        // The empty callback is enough, as RunModalWith closes a dialog that is still open with
        // Cancel.
        RunMain([](CSecOptDlg&, HWND) {});
        ASSERT_EQ(VnShellRecordCount(), c.opens);
        if (c.opens) {
            WCHAR verb[32] = {};
            WCHAR file[512] = {};
            INT show = 0;
            ASSERT_TRUE(VnShellGetRecord(0, verb, 32, file, 512, &show));
            EXPECT_EQ(std::u16string(verb), u"open");
            EXPECT_EQ(std::u16string(file), Str(IDS_NOTICE_LINK_TARGET));
            EXPECT_EQ(show, SW_SHOW);
        }
    }
}

// OK has nowhere to write the record, so it must fail as a whole: the dialog stays open, and
// neither the system variable nor the last tab is touched. The IDCANCEL result comes from
// RunModalWith, which closes the dialog that OK left open.
TEST_F(SecOptDlgTest, OkWithoutADatabaseStoresNothing)
{
    AllowEncryption();
    vnhost::SetWorkingDatabasePresent(false);
    std::u16string fieldEval = vnhost::SysVarDescription(u"FIELDEVAL");
    bool openAfterOk = false;
    INT_PTR result = RunMain([&](CSecOptDlg& dialog, HWND hwnd) {
        // Moves away from the opening page, so that a tab stored by mistake would have something
        // to record.
        vnui::UserSwitchTab(Control(dialog.GetSafeHwnd(), IDC_MAIN_TAB), 1);
        ClickOk(hwnd);
        openAfterOk = IsOpen(hwnd);
    });
    EXPECT_TRUE(openAfterOk);
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(vnhost::SetSecurityParamsCount(), 0);
    EXPECT_EQ(vnhost::SysVarDescription(u"FIELDEVAL"), fieldEval);
    EXPECT_EQ(StoredLastActiveTab(), std::nullopt);
}

// The catalogue is needed only to name a provider for a new password; otherwise OK does without it.
TEST_F(SecOptDlgTest, OkWithoutACatalogue)
{
    // Rows two and four start from the same record, which has a password but no provider. Leaving
    // the password alone completes, because nothing has to be named; typing "Fresh" needs a
    // provider, and without a catalogue there is none to take. Row three gets through because the
    // drawing already names "Stored".
    struct Case {
        const char* name;
        bool passwordPage;
        SecurityParams record;
        std::u16string typed;  // empty: the box is left as it is
        bool completes;
    } cases[] = {
        {"no password page", false, Record(SECOPT_ENCRYPT_DATA, u"pw"), u"", true},
        {"password unchanged", true, Record(SECOPT_ENCRYPT_DATA, u"pw"), u"", true},
        {"new password, provider named", true, Record(0, nullptr, u"Stored", 56), u"Fresh", true},
        {"new password, no provider", true, Record(SECOPT_ENCRYPT_DATA, u"pw"), u"Fresh", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vnhost::ResetHost();
        vnui::ClearMessageBoxes();
        if (c.passwordPage)
            AllowEncryption();
        else
            DeleteRegistryValue(HKEY_LOCAL_MACHINE, u"Software\\VnHost\\R1\\Applications\\VnSecOpt", u"AllowEncryption");
        SetComponentData(ComponentJson({kDefaultProvider}));
        // Done after the component data is set and before the dialog opens, so the dialog meets a
        // missing catalogue from the start.
        UnregisterComponent(CLSID_ProviderCatalog);
        vnhost::SetDrawingRecord(&c.record);
        // Taken afresh in each row, because a completed OK in an earlier row stores a tab. A
        // refused OK is therefore compared with the state just before it, not with an empty store.
        const std::optional<DWORD> lastTab = StoredLastActiveTab();
        const std::u16string fieldEval = vnhost::SysVarDescription(u"FIELDEVAL");
        bool openAfterOk = false;
        bool confirmationAsked = false;
        int activeTab = -1;
        INT_PTR result = RunMain([&](CSecOptDlg& dialog, HWND hwnd) {
            HWND tab = Control(dialog.GetSafeHwnd(), IDC_MAIN_TAB);
            if (!c.typed.empty()) {
                vnui::UserSwitchTab(tab, 0);
                HWND box = PageControl(dialog.m_passwordTab, IDC_PASSWORD_EDIT);
                // The record's password is already in the box in the last row, so the box is
                // emptied before the new text is typed.
                vnui::UserClear(box);
                vnui::UserType(box, c.typed);
            }
            // OK puts the Password page on show itself.
            if (c.passwordPage)
                vnui::UserSwitchTab(tab, 1);
            // Armed even for the row that must fail: the missing provider has to be noticed before
            // the user is asked to confirm the password, and Shown proves that order.
            ModalWatch confirm(IDD_CONFIRM_PASSWORD, ConfirmWith(c.typed));
            ClickOk(hwnd);
            openAfterOk = IsOpen(hwnd);
            confirmationAsked = confirm.Shown();
            activeTab = dialog.m_tabControl.GetActiveTab();
        });
        if (c.completes) {
            EXPECT_EQ(result, IDOK);
            EXPECT_TRUE(vnui::MessageBoxes().empty());
            ASSERT_EQ(vnhost::SetSecurityParamsCount(), 1);
            // Where nothing was typed, the drawing must still hold the "pw" it opened with.
            EXPECT_TRUE(vnhost::DrawingPasswordEquals(c.typed.empty() ? u"pw" : c.typed));
            EXPECT_EQ(vnhost::SysVarDescription(u"FIELDEVAL"), u"5003:0");
        } else {
            EXPECT_TRUE(openAfterOk);
            EXPECT_FALSE(confirmationAsked);
            // Page 1 was on show when OK was clicked, so 0 proves that the refusal itself brought
            // the Password page forward.
            EXPECT_EQ(activeTab, 0);
            EXPECT_EQ(result, IDCANCEL);
            EXPECT_EQ(vnhost::SetSecurityParamsCount(), 0);
            EXPECT_EQ(StoredLastActiveTab(), lastTab);
            EXPECT_EQ(vnhost::SysVarDescription(u"FIELDEVAL"), fieldEval);
            ASSERT_EQ(vnui::MessageBoxes().size(), 1u);
            const vnui::MessageBoxRecord& box = vnui::MessageBoxes()[0];
            EXPECT_EQ(box.text, Str(IDS_NO_PROVIDER));
            EXPECT_EQ(box.caption, Str(IDS_TAB_PASSWORD));
            EXPECT_EQ(box.type, static_cast<UINT>(MB_OK | MB_ICONWARNING));
            EXPECT_EQ(box.ownerTemplate, static_cast<UINT>(IDD_PASSWORD_TAB));
        }
    }
}

// Without a usable digital ID the page is disabled and shows nothing, so OK keeps what the drawing had.
TEST_F(SecOptDlgTest, DisabledSignaturesPageKeepsTheDrawingsSignature)
{
    // The fixture's component data contains no digital ID, so this signature cannot be found or
    // shown by the page. An OK that copied the empty controls into the record would wipe all of
    // these fields.
    SecurityParams record = Record(SECOPT_SIGN_DATA | SECOPT_ADD_TIMESTAMP);
    record.certSubject = W(u"Ada Example");
    record.certIssuer = W(u"Example CA");
    record.certSerialNumber = W(u"01A2");
    record.comment = W(u"Signed elsewhere");
    record.timeServer = W(u"Example (tsa.test)");
    // The signatures page is page 0 when alone and page 1 beside the Password page. The
    // single-page pass has to come first: ResetHost does not remove the policy value, so after the
    // other pass both would run with two pages.
    for (bool passwordPage : {false, true}) {
        SCOPED_TRACE(passwordPage ? "two pages" : "signatures page only");
        vnhost::ResetHost();
        if (passwordPage)
            AllowEncryption();
        vnhost::SetDrawingRecord(&record);
        INT_PTR result = RunMain([&](CSecOptDlg&, HWND hwnd) { ClickOk(hwnd); });
        EXPECT_EQ(result, IDOK);
        const SecurityParams* r = vnhost::DrawingRecord();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->flags, SECOPT_SIGN_DATA | SECOPT_ADD_TIMESTAMP);
        EXPECT_EQ(Str16(r->certSubject), u"Ada Example");
        EXPECT_EQ(Str16(r->certIssuer), u"Example CA");
        EXPECT_EQ(Str16(r->certSerialNumber), u"01A2");
        EXPECT_EQ(Str16(r->comment), u"Signed elsewhere");
        EXPECT_EQ(Str16(r->timeServer), u"Example (tsa.test)");
    }
}

TEST_F(SecOptDlgTest, CancelStoresNothing)
{
    AllowEncryption();
    // A usable digital ID is needed so that the list has an entry 0 to select below.
    SetComponentData(ComponentJson({kDefaultProvider}, true));
    std::u16string fieldEval = vnhost::SysVarDescription(u"FIELDEVAL");
    INT_PTR result = RunMain([&](CSecOptDlg& dialog, HWND hwnd) {
        // Something is changed on both pages and the tab is switched, so every place checked after
        // Cancel had a change to lose.
        vnui::UserType(PageControl(dialog.m_passwordTab, IDC_PASSWORD_EDIT), u"Secret");
        vnui::UserSwitchTab(Control(dialog.GetSafeHwnd(), IDC_MAIN_TAB), 1);
        vnui::UserSelect(PageControl(dialog.m_digSigTab, IDC_DIGITAL_ID_LIST), 0);
        ClickCancel(hwnd);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(vnhost::SetSecurityParamsCount(), 0);
    EXPECT_EQ(vnhost::SysVarDescription(u"FIELDEVAL"), fieldEval);
    EXPECT_EQ(StoredLastActiveTab(), std::nullopt);
    EXPECT_EQ(LastCertificate(), u"");
}

TEST_F(SecOptDlgTest, OkTakesTheSignatureAndRemembersTheDigitalId)
{
    // Signing decides whether the ID's fields enter the record, while selecting an ID is enough
    // for it to be remembered. Without signing the record keeps flags 0 and a null subject, yet
    // serial number 01A2 is still expected in the profile.
    struct Case {
        const char* name;
        bool sign;
        uint32_t flags;
        std::u16string subject;
    } cases[] = {
        {"signing", true, SECOPT_SIGN_DATA | SECOPT_ADD_TIMESTAMP, u"Ada Example"},
        // Signing off leaves the digital-ID fields, but the ID is still remembered.
        {"not signing", false, 0, u"(null)"},
    };
    // Set once ahead of the loop, since the component data outlives ResetHost.
    SetComponentData(ComponentJson({kDefaultProvider}, true));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vnhost::ResetHost();
        RunMain([&](CSecOptDlg& dialog, HWND hwnd) {
            const CWnd& page = dialog.m_digSigTab;
            // A click toggles the check box, so it is clicked only when its present state differs
            // from the one the row wants.
            if (c.sign != (State(PageControl(page, IDC_ATTACH_SIGNATURE)).checked != BST_UNCHECKED))
                vnui::UserClick(PageControl(page, IDC_ATTACH_SIGNATURE));
            vnui::UserSelect(PageControl(page, IDC_DIGITAL_ID_LIST), 0);
            if (c.sign) {
                vnui::UserSelect(PageControl(page, IDC_TIMESERVER_COMBO), 1);
                vnui::UserFocus(PageControl(page, IDC_COMMENT_EDIT));
                vnui::UserType(PageControl(page, IDC_COMMENT_EDIT), u"Reviewed");
            }
            ClickOk(hwnd);
        });
        const SecurityParams* r = vnhost::DrawingRecord();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->flags, c.flags);
        EXPECT_EQ(Str16(r->certSubject), c.subject);
        if (c.sign) {
            EXPECT_EQ(Str16(r->certIssuer), u"Example CA");
            EXPECT_EQ(Str16(r->certSerialNumber), u"01A2");
            // Entry 1 of the time server list asks for a timestamp without naming a server: the
            // flag is set while the server field stays null.
            EXPECT_EQ(r->timeServer, nullptr);
            EXPECT_EQ(Str16(r->comment), u"Reviewed");
        }
        EXPECT_EQ(LastCertificate(), u"01A2");
    }
}

TEST_F(SecOptDlgTest, HelpShowsTheMainTopicFromEveryPlace)
{
    AllowEncryption();
    RunMain([&](CSecOptDlg& dialog, HWND hwnd) {
        EXPECT_EQ(dialog.GetDialogName().str(), u"VnSecOpt");
        // The page has its own copy of the help settings as a dialog in its own right, so both
        // objects are checked; setting them on the main dialog alone would not be enough.
        for (const CKrUiDialog* d : {static_cast<const CKrUiDialog*>(&dialog),
                                     static_cast<const CKrUiDialog*>(&dialog.m_passwordTab)}) {
            EXPECT_EQ(d->GetContextHelpPrefix().str(), Str(IDS_CONTEXT_HELP_PREFIX));
            EXPECT_EQ(d->GetContextHelpFileName().str(), u"/VnDialogToolTips;Component/DialogToolTips.xaml");
            EXPECT_EQ(d->GetUseTips(), 2);
        }
        EXPECT_EQ(dialog.m_passwordTab.GetDialogHelpTag().str(), u"StupidHack");

        vnui::UserClick(Control(hwnd, ID_HELP));
        // F1 is pressed inside a control of the page, so the request has to reach the main topic
        // from the nested dialog as well. Together with the Help button that makes the two calls
        // counted below.
        vnui::UserKey(PageControl(dialog.m_passwordTab, IDC_PASSWORD_EDIT), VK_F1);
    });
    ASSERT_EQ(vnhost::HelpCalls().size(), 2u);
    for (const vnhost::HelpCall& help : vnhost::HelpCalls()) {
        EXPECT_TRUE(help.fileIsNull);
        EXPECT_EQ(help.topic, Str(IDS_HELP_SECURITY_OPTIONS));
        EXPECT_EQ(help.command, 0);
    }
}

// Tips mode 2 shows each control's tip from the host's tips file, under the module's help prefix.
TEST_F(SecOptDlgTest, PagesShowTheHostsToolTips)
{
    AllowEncryption();
    // Filled inside the callback, because the controls exist only while the dialog is open, and
    // compared after it has closed.
    std::u16string passwordTip, commentTip;
    RunMain([&](CSecOptDlg& dialog, HWND hwnd) {
        passwordTip = vnui::GetControlState(PageControl(dialog.m_passwordTab, IDC_PASSWORD_EDIT)).toolTip;
        // Read without switching to the signatures page, so its controls must have their tips as
        // soon as the dialog is open.
        commentTip = vnui::GetControlState(PageControl(dialog.m_digSigTab, IDC_COMMENT_EDIT)).toolTip;
        // RunModalWith sees that the dialog is closed by then and does not click Cancel a second
        // time.
        ClickCancel(hwnd);
    });
    EXPECT_EQ(U8(passwordTip), "Enter the password that will be required to open the drawing.");
    EXPECT_EQ(U8(commentTip), "A comment that is saved with the signature.");
}
