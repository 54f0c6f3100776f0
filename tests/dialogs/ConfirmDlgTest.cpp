/*
 * Types into the confirmation box of a modal ConfirmDlg, closes it with OK or Cancel, and checks
 * which text the dialog object hands back once its window is gone. A second test presses F1 and
 * checks the help topic and the tooltip settings.
 */
#include <ConfirmDlg.h>

#include "MainDialogTestSupport.h"

using ConfirmDlgTest = DialogTest;

TEST_F(ConfirmDlgTest, HandsBackTheTextOnlyAfterOk)
{
    struct Case {
        std::u16string typed;
        bool pressOk;
        INT_PTR result;
        std::u16string confirmText;
    } cases[] = {
        {u"Secret1", true, IDOK, u"Secret1"},
        {u"", true, IDOK, u""},
        {u"Secret1", false, IDCANCEL, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.typed) + (c.pressOk ? " OK" : " Cancel"));
        ConfirmDlg dialog;
        // Starts as something other than empty, so the check below fails if the box was never
        // read.
        std::u16string initialText = u"x";
        INT_PTR result = RunModal(dialog, [&](HWND hwnd) {
            HWND box = Control(hwnd, IDC_CONFIRM_EDIT);
            initialText = State(box).text;
            if (!c.typed.empty())
                vnui::UserType(box, c.typed);
            // Cancel must drop what was typed: "Secret1" followed by Cancel gives an empty confirm
            // text.
            vnui::UserClick(Control(hwnd, c.pressOk ? IDOK : IDCANCEL));
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(initialText, u"");
        EXPECT_EQ(dialog.GetConfirmText().str(), c.confirmText);
    }
}

TEST_F(ConfirmDlgTest, HelpShowsItsOwnTopicAndSettings)
{
    ConfirmDlg dialog;
    RunModal(dialog, [&](HWND hwnd) {
        EXPECT_EQ(dialog.GetContextHelpPrefix().str(), Str(IDS_CONTEXT_HELP_PREFIX));
        EXPECT_EQ(dialog.GetContextHelpFileName().str(), u"/VnDialogToolTips;Component/DialogToolTips.xaml");
        EXPECT_EQ(dialog.GetUseTips(), 2);
        EXPECT_EQ(dialog.GetDialogHelpTag().str(), u"StupidHack");
        vnui::UserKey(Control(hwnd, IDC_CONFIRM_EDIT), VK_F1);
    });
    // Asserted before front(), which needs a non-empty list.
    ASSERT_EQ(vnhost::HelpCalls().size(), 1u);
    const vnhost::HelpCall& help = vnhost::HelpCalls().front();
    EXPECT_TRUE(help.fileIsNull);
    EXPECT_EQ(help.topic, u"SecurityOptions_ConfirmPasswordDialog");
    EXPECT_EQ(help.command, 0);
}
