/*
 * Drives the Password page of the Security Options dialog with simulated typing and clicks, and
 * checks what reaches the drawing's security record. A test first puts a record into the fake host
 * and then calls RunMain, whose action runs while the modal dialog is on show. Results, message
 * boxes and the stored record are mostly checked after RunMain has returned. Dialogs opened from
 * the page block the click that opens them, so their answers are armed beforehand with a
 * ModalWatch. Tables of cases share one host, so rows set their own record and clear or reset
 * whatever they count.
 */
#include <PasswordTab.h>

#include "MainDialogTestSupport.h"

namespace {

// Window handles of the page's controls, usable only while the dialog that owns them is open. All
// four members have the same type, so the order here must match the order in which Page fills
// them; a swap would still compile.
struct PasswordPage {
    HWND box, advanced, props, label;
};

// Looks the controls up on the live page, so it has to be called inside the action given to
// RunMain, once the page has its window.
PasswordPage Page(CSecOptDlg& dialog)
{
    const CWnd& page = dialog.m_passwordTab;
    return {PageControl(page, IDC_PASSWORD_EDIT), PageControl(page, IDC_ADVANCED_BUTTON),
            PageControl(page, IDC_ENCRYPT_PROPS), PageControl(page, IDC_PROVIDER_LABEL)};
}

// Clears the box before typing, so that a password the page opened with does not mix with the new
// one. With an empty text the box simply ends up empty.
void Retype(HWND box, const std::u16string& text)
{
    vnui::UserClear(box);
    if (!text.empty())
        vnui::UserType(box, text);
}

}  // namespace

// The Password page gets a window only when the policy value is exactly "1", so the fixture sets
// it before a test can open the dialog. Without it Page would search a page that has no window.
class PasswordTabTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        AllowEncryption();
    }
};

TEST_F(PasswordTabTest, ShowsTheDrawingsSettings)
{
    struct Case {
        const char* name;
        SecurityParams record;
        // False hands a null record to the host, so the dialog opens on a drawing that has no
        // record at all rather than one filled with zeros.
        bool hasRecord;
        std::u16string box;
        int checked;
        std::u16string label;
    } cases[] = {
        {"encrypted", Record(SECOPT_ENCRYPT_DATA | SECOPT_ENCRYPT_PROPS, u"Secret", u"Alpha Provider"), true,
         u"Secret", BST_CHECKED, u"Alpha Provider"},
        // The password only counts while the encryption bit is set; the properties bit on its own.
        {"password without the bit", Record(SECOPT_ENCRYPT_PROPS, u"Secret", nullptr), true, u"", BST_CHECKED,
         u"Example Base Provider"},
        {"no record", {}, false, u"", BST_UNCHECKED, u"Example Base Provider"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vnhost::SetDrawingRecord(c.hasRecord ? &c.record : nullptr);
        // The fixture's catalogue holds one provider, marked as default. Its name appears on the
        // label when the drawing names none, which covers the second and third rows; the first row
        // shows that a name stored in the drawing wins, even if the catalogue does not list it.
        RunMain([&](CSecOptDlg& dialog, HWND) {
            PasswordPage page = Page(dialog);
            EXPECT_EQ(State(page.box).text, c.box);
            EXPECT_EQ(State(page.props).checked, c.checked);
            EXPECT_EQ(State(page.label).text, c.label);
            // The Advanced button and the check box follow the box.
            EXPECT_EQ(State(page.advanced).enabled, !c.box.empty());
            // Enabled and checked are separate: in the second row the properties bit leaves the
            // box checked while the empty password box leaves it disabled.
            EXPECT_EQ(State(page.props).enabled, !c.box.empty());
        });
    }
}

// The dependent controls must react to each edit, not only when the box loses the focus: one typed
// letter enables them and one Backspace disables them again. The box itself has to stay enabled,
// or no password could be entered after that.
TEST_F(PasswordTabTest, ControlsFollowThePasswordBox)
{
    RunMain([&](CSecOptDlg& dialog, HWND) {
        PasswordPage page = Page(dialog);
        vnui::UserType(page.box, u"a");
        EXPECT_TRUE(State(page.advanced).enabled);
        EXPECT_TRUE(State(page.props).enabled);
        vnui::UserKey(page.box, VK_BACK);
        EXPECT_EQ(State(page.box).text, u"");
        EXPECT_FALSE(State(page.advanced).enabled);
        EXPECT_FALSE(State(page.props).enabled);
        EXPECT_TRUE(State(page.box).enabled);
    });
}

TEST_F(PasswordTabTest, ConfirmationOnlyForANewOrChangedPassword)
{
    // A password counts as changed against what the box showed on opening, not against the raw
    // record. In the third row "Secret" is stored without the encryption bit, so the box opens
    // empty and typing the very same text is a new password that needs confirming. The second row
    // shows that the comparison respects letter case.
    struct Case {
        const char* name;
        uint32_t flags;
        const char16_t* stored;
        std::u16string typed;  // empty: box left as it is
        bool confirmation;
        std::u16string result;
    } cases[] = {
        {"unchanged", SECOPT_ENCRYPT_DATA, u"Secret", u"", false, u"Secret"},
        {"letter case changed", SECOPT_ENCRYPT_DATA, u"Secret", u"secret", true, u"secret"},
        {"stored without the bit", 0, u"Secret", u"Secret", true, u"Secret"},
        {"new", 0, nullptr, u"Fresh1", true, u"Fresh1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SecurityParams record = Record(c.flags, c.stored, u"Alpha Provider");
        vnhost::SetDrawingRecord(&record);
        vnhost::ClearRecords();
        vnui::ClearMessageBoxes();
        std::u16string expected = c.result;
        INT_PTR result = RunMain([&](CSecOptDlg& dialog, HWND hwnd) {
            if (!c.typed.empty())
                Retype(Page(dialog).box, c.typed);
            // Armed in the unchanged row too, where no confirmation should come. Shown then stays
            // false, and the destructor drops the unused answer before the next row arms its own.
            ModalWatch confirm(IDD_CONFIRM_PASSWORD, ConfirmWith(expected));
            ClickOk(hwnd);
            EXPECT_EQ(confirm.Shown(), c.confirmation);
        });
        EXPECT_EQ(result, IDOK);
        EXPECT_TRUE(vnui::MessageBoxes().empty());
        EXPECT_TRUE(vnhost::DrawingPasswordEquals(c.result));
        // Holds in every row, also where the record started with flags 0: accepting a password
        // sets the encryption bit.
        EXPECT_TRUE(vnhost::DrawingRecord()->flags & SECOPT_ENCRYPT_DATA);
    }
}

// The two texts differ only in the first letter's case, so the confirmation must compare exactly.
// After a mismatch the user is back in the open dialog with the rejected text selected, ready to
// be overtyped or confirmed again.
TEST_F(PasswordTabTest, MismatchKeepsTheDialogOpenWithTheTextSelected)
{
    std::vector<vnui::MessageBoxRecord> boxes;
    RunMain([&](CSecOptDlg& dialog, HWND hwnd) {
        PasswordPage page = Page(dialog);
        vnui::UserType(page.box, u"Secret");
        {
            // The inner braces end this watch before the next one is armed for the same template,
            // so an unused first answer could not be taken by the second OK.
            ModalWatch confirm(IDD_CONFIRM_PASSWORD, ConfirmWith(u"secret"));
            ClickOk(hwnd);
        }
        // Copied at this point so that the later checks see only what the failed confirmation
        // produced, not anything the second OK might add.
        boxes = vnui::MessageBoxes();
        EXPECT_TRUE(IsOpen(hwnd));
        // Started at -1 so that a selection that was never read cannot pass for one starting at 0.
        // "Secret" has six characters, so a full selection runs from 0 to 6.
        int start = -1, end = -1;
        dialog.m_passwordTab.m_passwordEdit.GetSel(start, end);
        EXPECT_EQ(start, 0);
        EXPECT_EQ(end, 6);
        BackToFront(hwnd);
        EXPECT_EQ(State(page.box).text, u"Secret");
        EXPECT_TRUE(State(page.box).focused);

        // Confirmed correctly, the next OK goes through.
        ModalWatch again(IDD_CONFIRM_PASSWORD, ConfirmWith(u"Secret"));
        ClickOk(hwnd);
    });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, Str(IDS_MISMATCH));
    EXPECT_EQ(boxes[0].caption, Str(IDS_MISMATCH_CAPTION));
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
    // The owner is the page, not the main dialog around it.
    EXPECT_EQ(boxes[0].ownerTemplate, static_cast<UINT>(IDD_PASSWORD_TAB));
    EXPECT_TRUE(vnhost::DrawingPasswordEquals(u"Secret"));
}

// Cancelling the confirmation cancels the change: the box goes back to its opening text, and the
// next OK with the box untouched asks nothing and leaves the password as it was.
TEST_F(PasswordTabTest, CancelledConfirmationRestoresTheOpeningText)
{
    struct Case {
        const char* name;
        uint32_t flags;
        const char16_t* stored;
        std::u16string opening;
    } cases[] = {
        {"encrypted drawing", SECOPT_ENCRYPT_DATA | SECOPT_ENCRYPT_PROPS, u"Old", u"Old"},
        {"drawing without a password", 0, nullptr, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts the count of stored records from zero in each row; the check for 0 after the
        // cancelled confirmation depends on it.
        vnhost::ResetHost();
        vnui::ClearMessageBoxes();
        SecurityParams record = Record(c.flags, c.stored, u"Alpha Provider");
        vnhost::SetDrawingRecord(&record);
        bool openAfterCancel = false;
        RunMain([&](CSecOptDlg& dialog, HWND hwnd) {
            PasswordPage page = Page(dialog);
            Retype(page.box, u"Newer");
            {
                // The matching text is typed before Cancel, so the outcome can only come from
                // cancelling and not from a mismatch.
                ModalWatch confirm(IDD_CONFIRM_PASSWORD, [](HWND d) {
                    vnui::UserType(Control(d, IDC_CONFIRM_EDIT), u"Newer");
                    ClickCancel(d);
                });
                ClickOk(hwnd);
            }
            openAfterCancel = IsOpen(hwnd);
            BackToFront(hwnd);
            EXPECT_EQ(State(page.box).text, c.opening);
            EXPECT_TRUE(State(page.box).focused);
            EXPECT_EQ(State(page.advanced).enabled, !c.opening.empty());
            EXPECT_EQ(State(page.props).enabled, !c.opening.empty());
            // The cancelled confirmation stops OK before anything is written; the host has not
            // been given a record yet.
            EXPECT_EQ(vnhost::SetSecurityParamsCount(), 0);

            // No dialog is expected here. If one came, the default action would cancel it and
            // Shown would report it.
            ModalWatch none(IDD_CONFIRM_PASSWORD);
            ClickOk(hwnd);
            EXPECT_FALSE(none.Shown());
        });
        EXPECT_TRUE(openAfterCancel);
        EXPECT_TRUE(vnui::MessageBoxes().empty());
        const SecurityParams* stored = vnhost::DrawingRecord();
        EXPECT_EQ(stored->flags, c.flags);
        EXPECT_EQ(stored->password != nullptr, c.stored != nullptr);
        if (c.stored) {
            EXPECT_TRUE(vnhost::DrawingPasswordEquals(c.stored));
        }
    }
}

// The removal notice comes only when OK removes a password that the page opened with.
TEST_F(PasswordTabTest, RemovingAPasswordTellsTheUser)
{
    struct Case {
        const char* name;
        uint32_t flags;
        const char16_t* stored;
        // Checks that a refused password is not taken for the one the page opened with. In the
        // last row "abc" is refused by "abd", the box is emptied and OK follows: the drawing never
        // had a password, so there is no notice.
        bool mismatchFirst;  // a new password refused by its confirmation before the box is emptied
        size_t messages;
    } cases[] = {
        {"had a password", SECOPT_ENCRYPT_DATA | SECOPT_ENCRYPT_PROPS, u"Old", false, 1},
        {"had a password, mismatch first", SECOPT_ENCRYPT_DATA, u"Old", true, 1},
        {"never had one", 0, nullptr, false, 0},
        {"never had one, mismatch first", 0, nullptr, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SecurityParams record = Record(c.flags, c.stored, u"Alpha Provider");
        vnhost::SetDrawingRecord(&record);
        vnui::ClearMessageBoxes();
        RunMain([&](CSecOptDlg& dialog, HWND hwnd) {
            if (c.mismatchFirst) {
                Retype(Page(dialog).box, u"abc");
                ModalWatch confirm(IDD_CONFIRM_PASSWORD, ConfirmWith(u"abd"));
                ClickOk(hwnd);
                // Drops the mismatch message, so that the count after the run covers the removal
                // notice alone.
                vnui::ClearMessageBoxes();
            }
            vnui::UserClear(Page(dialog).box);
            ModalWatch none(IDD_CONFIRM_PASSWORD);
            ClickOk(hwnd);
            EXPECT_FALSE(none.Shown());
        });
        // An ASSERT, because the checks below read the first message and must not run on an empty
        // list.
        ASSERT_EQ(vnui::MessageBoxes().size(), c.messages);
        if (c.messages) {
            EXPECT_EQ(vnui::MessageBoxes()[0].text, Str(IDS_PASSWORD_REMOVED));
            EXPECT_EQ(vnui::MessageBoxes()[0].caption, Str(IDS_PASSWORD_REMOVED_CAPTION));
            EXPECT_EQ(vnui::MessageBoxes()[0].type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
        }
        // The bit goes; the old password and the properties bit stay.
        const SecurityParams* stored = vnhost::DrawingRecord();
        // In the first row both encryption bits are set on opening and only SECOPT_ENCRYPT_PROPS
        // is left after OK. Where the data bit was not set, the flags stay at 0.
        EXPECT_EQ(stored->flags, c.flags & ~SECOPT_ENCRYPT_DATA);
        EXPECT_EQ(stored->password != nullptr, c.stored != nullptr);
        if (c.stored) {
            EXPECT_EQ(std::u16string(stored->password), c.stored);
        }
    }
}

TEST_F(PasswordTabTest, AdvancedOptionsSetTheLabel)
{
    struct Case {
        const char* name;
        // Goes into the only catalogue entry as its default mark. Without a default and without a
        // provider in the drawing nothing is selected, so even OK leaves the label empty, as the
        // last row expects.
        bool defaultMarked;
        const char16_t* drawingProvider;
        bool pressOk;
        std::u16string label;
    } cases[] = {
        {"OK", true, u"Stored Provider", true, u"Example Base Provider"},
        {"Cancel", true, u"Stored Provider", false, u"Stored Provider"},
        // An unknown provider falls back to the first entry, with that entry's lengths to store.
        {"OK, unknown provider, no default", false, u"Stored Provider", true, u"Example Base Provider"},
        {"OK with nothing selected", false, nullptr, true, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetComponentData(ComponentJson({{"Example Base Provider", "RC4", 40, 128, 128, c.defaultMarked}}));
        SecurityParams record = Record(SECOPT_ENCRYPT_DATA, u"pw", c.drawingProvider);
        vnhost::SetDrawingRecord(&record);
        RunMain([&](CSecOptDlg& dialog, HWND) {
            PasswordPage page = Page(dialog);
            // Must be armed before the click, because the click returns only after the Advanced
            // options dialog has closed.
            ModalWatch advanced(IDD_ADVANCED_OPTIONS, c.pressOk ? ClickOk : ClickCancel);
            vnui::UserClick(page.advanced);
            EXPECT_TRUE(advanced.Shown());
            EXPECT_EQ(State(page.label).text, c.label);
        });
    }
}

// OK in the Advanced options dialog writes to the drawing at once, so cancelling the main dialog
// afterwards does not take the provider and key length back. The password typed on the page was
// never confirmed and must not be stored with them.
TEST_F(PasswordTabTest, AdvancedOkSurvivesACancelOfTheMainDialog)
{
    SecurityParams record = Record(0, nullptr, nullptr);
    vnhost::SetDrawingRecord(&record);
    INT_PTR result = RunMain([&](CSecOptDlg& dialog, HWND hwnd) {
        PasswordPage page = Page(dialog);
        vnui::UserType(page.box, u"pw");
        ModalWatch advanced(IDD_ADVANCED_OPTIONS, [](HWND a) {
            // The index fits the fixture's provider, whose lengths run from 40 to 128; another
            // range in the test catalogue would move 64 to a different entry.
            vnui::UserSelect(Control(a, IDC_KEY_LENGTH_COMBO), 3);  // 64
            ClickOk(a);
        });
        vnui::UserClick(page.advanced);
        ClickCancel(hwnd);
    });
    EXPECT_EQ(result, IDCANCEL);
    // The single write comes from the Advanced options dialog; the Cancel of the main dialog adds
    // none.
    EXPECT_EQ(vnhost::SetSecurityParamsCount(), 1);
    const SecurityParams* stored = vnhost::DrawingRecord();
    // The provider stays, but the drawing is not left encrypting without a password.
    EXPECT_EQ(stored->flags, 0u);
    EXPECT_EQ(stored->password, nullptr);
    EXPECT_EQ(std::u16string(stored->providerName), u"Example Base Provider");
    EXPECT_EQ(stored->keyLength, 64u);
}
