// The Digital signatures page inside the real Security Options dialog.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

#include <LocalTsa.h>
#include <nss.h>

#include "DigSigTestSupport.h"

namespace {

class DigSigTabTest : public DigSigPageTest {};

// Reads the selection from the list control itself through the page's window, not from a member of
// the page. The numbers are row positions in the list as shown, so an ID left out of the list
// shifts those after it.
std::vector<int> Selection(const CDigSigTab& page) {
    return vnui::GetControlState(vnui::FindControl(page.GetSafeHwnd(), IDC_DIGITAL_ID_LIST)).selection;
}

TEST_F(DigSigTabTest, InitialSelectionRememberedThenDrawing) {
    // 30 is enumerated but unusable; 20 and 40 are carried by two IDs each.
    SetComponentData(DigSigComponentJson({{"S1", "CA", "10"},
                                          {"S2", "CA", "20"},
                                          {"S3", "CA", "20"},
                                          {"S4", "CA", "30", "2029-06-15", false},
                                          {"S5", "CA", "40"},
                                          {"S6", "CA", "40"}}));
    struct Case {
        const char* name;
        const char16_t* remembered;  // null: nothing stored
        const char16_t* drawing;     // null: no record
        // Row expected to be selected, counted in the shown list. S4 has no row, so the rows are
        // S1=0, S2=1, S3=2, S5=3, S6=4.
        int selected;
    };
    // Worked through: serial 20 sits on rows 1 and 2 and the remembered value takes the later, 2;
    // serial 40 sits on rows 3 and 4 and the drawing's value takes the earlier, 3. With no match
    // at all the selection falls to row 0.
    const Case cases[] = {
        {"nothing remembered, no record", nullptr, nullptr, 0},
        {"the later of two remembered matches", u"20", nullptr, 2},
        {"the drawing's ID wins, the earlier of two", u"20", u"40", 3},
        {"drawing's ID not listed keeps the remembered one", u"20", u"99", 2},
        {"neither listed", u"98", u"99", 0},
        {"an unusable ID is never selected", u"30", u"30", 0},
        {"an empty serial number matches nothing", u"20", u"", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one registry, so a case without a remembered value has to delete it;
        // merely skipping the write would let in whatever was stored before.
        if (c.remembered)
            SetRemembered(c.remembered);
        else
            DeleteRegistryValue(HKEY_CURRENT_USER, u"Software\\VnHost\\R1\\Profiles\\Default\\General",
                                u"VnSecOpt:LastCertificate");
        // Built even when the case has no drawing serial, and declared outside RunPage so that it
        // stays alive for the whole showing.
        const SecurityParams record = SignRecord(0, c.drawing);
        // A null pointer means no record at all, which differs from the last case, where a record
        // exists but its serial number is empty.
        vnhost::SetDrawingRecord(c.drawing ? &record : nullptr);
        RunPage([&](CDigSigTab& page) {
            // The row numbers in the table hold only for exactly this list, so its contents are
            // checked before the selection.
            EXPECT_EQ(Subjects(page), (std::vector<std::u16string>{u"S1", u"S2", u"S3", u"S5", u"S6"}));
            EXPECT_EQ(Selection(page), std::vector<int>{c.selected});
        });
    }
}

TEST_F(DigSigTabTest, ListColumnsAndDates) {
    // The page's dates follow this pattern, so the test fixes it instead of depending on the
    // user's settings. 2030-01-02 then reads 02/01/2030, and a swap of day and month would show.
    SetRegistryString(HKEY_CURRENT_USER, u"Control Panel\\International", u"sShortDate", u"dd/MM/yyyy");
    SetComponentData(DigSigComponentJson({{"Ada", "Example CA", "01", "2030-01-02"}}));
    RunPage([&](CDigSigTab& page) {
        const vnui::ControlState list = PageState(page, IDC_DIGITAL_ID_LIST);
        EXPECT_EQ(list.columns, (std::vector<std::u16string>{Str(IDS_COLUMN_SUBJECT), Str(IDS_COLUMN_ISSUER),
                                                             Str(IDS_COLUMN_DATE)}));
        EXPECT_EQ(list.items, std::vector<std::u16string>{u"Ada\tExample CA\t02/01/2030"});
        // The serial number has no column of its own; it is reached through the entry pointer kept
        // as the row's item data. The null check must stop the lambda, as the next line
        // dereferences the pointer.
        auto* entry = reinterpret_cast<DigitalIdEntry*>(page.m_digitalIdList.GetItemData(0));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(U8(entry->serialNumber.str()), "01");
    });
}

// Each column keeps its own direction, and the directions outlive the dialog.
TEST_F(DigSigTabTest, SortingFlipsPerColumnAcrossShowings) {
    SetRegistryString(HKEY_CURRENT_USER, u"Control Panel\\International", u"sShortDate", u"dd/MM/yyyy");
    // The issuers mix upper and lower case on purpose of the order: ignoring case gives Xylo, yak,
    // Zed, while a plain character comparison would give Xylo, Zed, yak.
    SetComponentData(DigSigComponentJson({{"bravo", "Zed CA", "1", "2029-06-15"},
                                          {"Alpha", "yak CA", "2", "2030-01-02"},
                                          {"charlie", "Xylo CA", "3", "2029-07-01"}}));
    const SecurityParams record = SignRecord(SECOPT_SIGN_DATA);  // the list is enabled only while signing
    vnhost::SetDrawingRecord(&record);
    using Order = std::vector<std::u16string>;
    struct Click {
        int column;
        Order order;
    };
    // Each inner list is one showing of the dialog. Column 0 is clicked three times in the first
    // showing (up, down, up), so the first click of the second showing sorts it down; column 1
    // went up once and therefore also comes down. Column 2 is first clicked in the second showing
    // and starts upwards.
    const std::vector<std::vector<Click>> showings = {
        {{0, {u"Alpha", u"bravo", u"charlie"}}, {0, {u"charlie", u"bravo", u"Alpha"}},
         {1, {u"charlie", u"Alpha", u"bravo"}}, {0, {u"Alpha", u"bravo", u"charlie"}}},
        // By the date text, 01/07/2029 < 02/01/2030 < 15/06/2029: not calendar order.
        {{0, {u"charlie", u"bravo", u"Alpha"}}, {1, {u"bravo", u"Alpha", u"charlie"}},
         {2, {u"charlie", u"Alpha", u"bravo"}}},
    };
    for (size_t s = 0; s < showings.size(); ++s) {
        // A new dialog is opened for each showing, so a direction kept in the page object would be
        // lost here and the second list of orders would fail.
        RunPage([&](CDigSigTab& page) {
            const HWND list = PageControl(page, IDC_DIGITAL_ID_LIST);
            for (size_t i = 0; i < showings[s].size(); ++i) {
                SCOPED_TRACE("showing " + std::to_string(s) + ", click " + std::to_string(i));
                ASSERT_TRUE(vnui::UserColumnClick(list, showings[s][i].column));
                EXPECT_EQ(Subjects(page), showings[s][i].order);
            }
        });
    }
    // Each flag holds the direction of the last sort of its column: column 0 had four clicks and
    // column 1 two, both ending downwards, and column 2 had one, upwards.
    EXPECT_FALSE(s_sortAscending[0]);
    EXPECT_FALSE(s_sortAscending[1]);
    EXPECT_TRUE(s_sortAscending[2]);
}

TEST_F(DigSigTabTest, SigningOpensWithTheCheckAndUncheckingContactsNothing) {
    SetServerFile("Down (down.test)\n");
    DigSigServers servers;
    // The store's verdict per host; false makes the check of down.test fail without any network.
    servers.servers = R"({"down.test": false})";
    SetComponentData(DigSigComponentJson({{"Ada", "CA", "01"}}, servers));
    const SecurityParams record =
        SignRecord(SECOPT_SIGN_DATA | SECOPT_ADD_TIMESTAMP, u"01", u"Down (down.test)", u"Drawing comment");
    vnhost::SetDrawingRecord(&record);
    RunPage([&](CDigSigTab& page) {
        // The check ran while the page opened.
        ASSERT_EQ(vnui::MessageBoxes().size(), 1u);
        // Copied, because the recorded boxes are cleared in the loop below.
        const vnui::MessageBoxRecord box = vnui::MessageBoxes()[0];
        EXPECT_EQ(U8(box.text), U8(Str(IDS_TIMESERVER_FAIL)));
        EXPECT_EQ(U8(box.caption), U8(Str(IDS_TIMESERVER_FAIL_CAPTION)));
        EXPECT_EQ(box.type, UINT(MB_OK | MB_ICONWARNING));
        // The warning belongs to the page's own window, not to the Security Options dialog around
        // it.
        EXPECT_EQ(box.ownerTemplate, UINT(IDD_DIGSIG_TAB));
        EXPECT_EQ(U8(PageState(page, IDC_TIMESERVER_STATUS).text), U8(Str(IDS_TIMESERVER_FAIL)));
        EXPECT_EQ(U8(PageState(page, IDC_COMMENT_EDIT).text), "Drawing comment");
        EXPECT_TRUE(page.m_commentHasText);

        // The first click clears the box and must not start a check; the second sets it again and
        // must run the check anew, which fails and warns once more.
        for (int click = 0; click < 2; ++click) {
            SCOPED_TRACE(click == 0 ? "unchecked" : "checked again");
            // Cleared before each click so that the count below covers that click alone, not the
            // warning from opening.
            vnui::ClearMessageBoxes();
            ASSERT_TRUE(vnui::UserClick(PageControl(page, IDC_ATTACH_SIGNATURE)));
            const bool checked = click == 1;
            EXPECT_EQ(PageState(page, IDC_ATTACH_SIGNATURE).checked, checked ? BST_CHECKED : BST_UNCHECKED);
            // The attach box itself stays enabled in both states; otherwise signing could not be
            // switched on again once it was off.
            for (int id : kDigSigControls) EXPECT_EQ(PageState(page, id).enabled, checked || id == IDC_ATTACH_SIGNATURE) << id;
            EXPECT_EQ(vnui::MessageBoxes().size(), checked ? 1u : 0u);
        }
    });
}

TEST_F(DigSigTabTest, NoDigitalIdsDisablesEverythingAndFillsNothing) {
    SetServerFile("Good (good.test)\n");
    // The only ID is marked unusable, so the store does list one but the page has none to offer.
    SetComponentData(DigSigComponentJson({{"Ada", "CA", "01", "2029-06-15", false}}));
    // The record asks for signing, names the ID and carries a comment, so the empty and unchecked
    // controls below show that the page leaves the record unused when no ID is usable.
    const SecurityParams record = SignRecord(SECOPT_SIGN_DATA, u"01", nullptr, u"Drawing comment");
    vnhost::SetDrawingRecord(&record);
    RunPage([&](CDigSigTab& page) {
        // Here the attach box is disabled as well, unlike the case where signing is merely
        // switched off.
        for (int id : kDigSigControls) EXPECT_FALSE(PageState(page, id).enabled) << id;
        const vnui::ControlState list = PageState(page, IDC_DIGITAL_ID_LIST);
        EXPECT_TRUE(list.items.empty());
        EXPECT_TRUE(list.columns.empty());
        EXPECT_TRUE(PageState(page, IDC_TIMESERVER_COMBO).items.empty());
        EXPECT_EQ(PageState(page, IDC_ATTACH_SIGNATURE).checked, BST_UNCHECKED);
        EXPECT_TRUE(PageState(page, IDC_COMMENT_EDIT).text.empty());
    });
}

TEST_F(DigSigTabTest, NoWorkingDatabaseKeepsTheDefaults) {
    SetComponentData(DigSigComponentJson({{"Ada", "CA", "01"}, {"Bob", "CA", "02"}}));
    // Bob's serial number, so row 1 is expected below: the remembered ID is applied even without a
    // database and while the list is disabled.
    SetRemembered(u"02");
    vnhost::SetWorkingDatabasePresent(false);
    RunPage([&](CDigSigTab& page) {
        EXPECT_EQ(PageState(page, IDC_ATTACH_SIGNATURE).checked, BST_UNCHECKED);
        for (int id : kDigSigControls) EXPECT_EQ(PageState(page, id).enabled, id == IDC_ATTACH_SIGNATURE) << id;
        EXPECT_EQ(U8(PageState(page, IDC_COMMENT_EDIT).text), U8(Str(IDS_COMMENT_HINT)));
        EXPECT_FALSE(page.m_commentHasText);
        EXPECT_EQ(PageState(page, IDC_TIMESERVER_COMBO).selection, std::vector<int>{0});
        EXPECT_EQ(Selection(page), std::vector<int>{1});
    });
}

// Hint shown, being edited, real text; the hint alone shows in the highlight colour.
TEST_F(DigSigTabTest, CommentHintStatesAndColour) {
    SetComponentData(DigSigComponentJson({{"Ada", "CA", "01"}}));
    const SecurityParams record = SignRecord(SECOPT_SIGN_DATA);
    vnhost::SetDrawingRecord(&record);
    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
    RunPage([&](CDigSigTab& page) {
        const HWND comment = PageControl(page, IDC_COMMENT_EDIT);
        const HWND list = PageControl(page, IDC_DIGITAL_ID_LIST);
        const std::string hint = U8(Str(IDS_COMMENT_HINT));
        // Pending events are handled first, since a change of focus may alter text and colour only
        // then. For text other than the hint the test asks just for a colour that is not the
        // highlight, without fixing which one.
        auto expect = [&](const std::string& text, bool hintColour, const char* where) {
            SCOPED_TRACE(where);
            vnui::ProcessEvents();
            const vnui::ControlState state = vnui::GetControlState(comment);
            EXPECT_EQ(U8(state.text), text);
            if (hintColour)
                EXPECT_EQ(state.textColor, highlight);
            else
                EXPECT_NE(state.textColor, highlight);
        };
        expect(hint, true, "opened");
        ASSERT_TRUE(vnui::UserFocus(comment));
        expect("", false, "entered");
        EXPECT_TRUE(page.m_commentHasFocus);
        ASSERT_TRUE(vnui::UserFocus(list));
        expect(hint, true, "left empty");
        EXPECT_FALSE(page.m_commentHasFocus);
        ASSERT_TRUE(vnui::UserType(comment, u"Signed"));
        ASSERT_TRUE(vnui::UserFocus(list));
        expect("Signed", false, "left with text");
        EXPECT_TRUE(page.m_commentHasText);
        // Once real text has been left in the field, emptying it counts as the user's choice: the
        // field stays blank, whereas leaving it untouched and empty earlier brought the hint back.
        ASSERT_TRUE(vnui::UserClear(comment));
        ASSERT_TRUE(vnui::UserFocus(list));
        expect("", false, "emptied later: the hint does not return");

        // One character over the limit: 4097 are typed and 4096 kept.
        ASSERT_TRUE(vnui::UserType(comment, std::u16string(4097, u'c')));
        EXPECT_EQ(vnui::GetControlState(comment).text.size(), 4096u);
        EXPECT_EQ(vnui::GetControlState(comment).limit, 4096);
    });
}

TEST_F(DigSigTabTest, ListNeverLeftWithoutSelection) {
    SetComponentData(DigSigComponentJson({{"Ada", "CA", "01"}, {"Bob", "CA", "02"}}));
    // Starts the list on Bob, row 1, so that the later fallback to row 0 can be told apart from
    // keeping or restoring the old selection.
    SetRemembered(u"02");
    const SecurityParams record = SignRecord(SECOPT_SIGN_DATA);
    vnhost::SetDrawingRecord(&record);
    RunPage([&](CDigSigTab& page) {
        const HWND list = PageControl(page, IDC_DIGITAL_ID_LIST);
        ASSERT_TRUE(vnui::UserFocus(list));
        // The counterpart to the guard: leaving the list while a row is selected raises no
        // warning.
        ASSERT_TRUE(vnui::UserFocus(PageControl(page, IDC_COMMENT_EDIT)));
        EXPECT_TRUE(vnui::MessageBoxes().empty()) << "an item was selected";

        ASSERT_TRUE(vnui::UserFocus(list));
        ASSERT_TRUE(vnui::UserSelect(list, -1));
        vnui::UserFocus(PageControl(page, IDC_COMMENT_EDIT));  // the guard takes the focus back at once
        vnui::ProcessEvents();
        // Exactly one box: the focus moves caused by the warning and by the return to the list
        // must not set off the guard again.
        ASSERT_EQ(vnui::MessageBoxes().size(), 1u);
        EXPECT_EQ(U8(vnui::MessageBoxes()[0].text), U8(Str(IDS_NO_ID_SELECTED)));
        EXPECT_EQ(U8(vnui::MessageBoxes()[0].caption), U8(Str(IDS_NO_ID_SELECTED_CAPTION)));
        EXPECT_EQ(vnui::MessageBoxes()[0].type, UINT(MB_OK | MB_ICONWARNING));
        EXPECT_EQ(Selection(page), std::vector<int>{0});
        EXPECT_EQ(vnui::FocusWindow(), list);
    });
}

TEST_F(DigSigTabTest, HelpShowsTheMainDialogsTopic) {
    SetComponentData(DigSigComponentJson({{"Ada", "CA", "01"}}));
    RunPage([&](CDigSigTab& page) {
        ASSERT_TRUE(vnui::UserKey(PageControl(page, IDC_ATTACH_SIGNATURE), VK_F1));
        vnui::ProcessEvents();
        // One call only, although the key is pressed on a control of the page, which itself sits
        // inside the main dialog.
        ASSERT_EQ(vnhost::HelpCalls().size(), 1u);
        EXPECT_EQ(U8(vnhost::HelpCalls()[0].topic), U8(Str(IDS_HELP_SECURITY_OPTIONS)));
        EXPECT_TRUE(vnhost::HelpCalls()[0].fileIsNull);
    });
}

}  // namespace

namespace {

// Paint events that reach a window of the dialog.
struct PaintCount : QObject {
    // Must be set before the filter is installed, as eventFilter calls through it for paint events
    // of widgets.
    QWidget* dialog = nullptr;
    int paints = 0;
    // Installed on the application, so it sees events of other objects too. The widget test has to
    // come before the cast, and returning false lets each event go on to its receiver.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            (watched == dialog || dialog->isAncestorOf(static_cast<QWidget*>(watched))))
            ++paints;
        return false;
    }
};

}  // namespace

// The real store checks a server that accepts and never answers: while it waits the dialog keeps
// painting, and Escape ends the wait (the server "cannot be reached", reason cancelled) without
// closing the dialog.
TEST_F(DigSigTabTest, ASilentTimeServerKeepsTheDialogPaintedAndEscapeEndsTheWait) {
    LocalTsa tsa(TempDir(), "silent");
    ASSERT_GT(tsa.Port(), 0);
    HMODULE nss = LoadLibraryW(U16((BinDir() / "VnNssDigitalIdStore.dll").string()).c_str());
    ASSERT_NE(nss, nullptr);
    auto reg = reinterpret_cast<LPFNREGISTERSERVER>(reinterpret_cast<void*>(GetProcAddress(nss, "DllRegisterServer")));
    ASSERT_NE(reg, nullptr);
    ASSERT_GE(reg(), 0);
    FreeLibrary(nss);
    const std::filesystem::path db = TempDir() / "nssdb";
    // The store works on a copy in the temporary directory, so the shared fixture database stays
    // unchanged.
    std::filesystem::copy(std::filesystem::path(VN_NSS_FIXTURE_DIR) / "db", db,
                          std::filesystem::copy_options::recursive);
    SetRegistryString(HKEY_CURRENT_USER, u"Software\\VnHost\\Components", u"CertificateDatabase", U16("sql:" + db.string()));
    SetRegistryString(HKEY_CURRENT_USER, u"Software\\VnHost\\Components", u"TimeStampAnchors", U16(tsa.Ca()));
    SetRegistryDword(HKEY_CURRENT_USER, u"Software\\VnHost\\Components", u"TimeServerTimeout", 60000);
    SetServerFile("Silent service (" + tsa.Name() + ")\n");
    setenv("no_proxy", "*", 1);
    // Asks for signing, which enables the server list, but passes no time server, so the wait
    // begins with the selection made below.
    const SecurityParams record = SignRecord(SECOPT_SIGN_DATA, u"1001");
    vnhost::SetDrawingRecord(&record);

    RunPage([&](CDigSigTab& page) {
        ASSERT_FALSE(Subjects(page).empty()) << "the real store lists the fixture's usable IDs";
        ASSERT_TRUE(PageState(page, IDC_TIMESERVER_COMBO).enabled);
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        PaintCount count;
        count.dialog = dialog;
        qApp->installEventFilter(&count);
        // During the wait the dialog is asked to paint; once it has, the user presses Escape.
        bool pressed = false;
        QTimer user;
        // UserSelect below returns only when the check ends, so the key press has to come from a
        // timer that runs during the wait. update() merely queues a paint, hence the count is
        // looked at again on a later tick. If the dialog were never painted, Escape would not be
        // pressed and `pressed` would stay false.
        QObject::connect(&user, &QTimer::timeout, [&] {
            if (count.paints == 0) {
                dialog->update();
                return;
            }
            // Stopped before the key is sent, so that events handled during the key press cannot
            // send a second Escape.
            user.stop();
            pressed = vnui::UserKey(vnui::FocusWindow(), VK_ESCAPE);
        });
        user.start(20);
        vnui::ClearMessageBoxes();
        testing::internal::CaptureStderr();
        ASSERT_TRUE(vnui::UserSelect(PageControl(page, IDC_TIMESERVER_COMBO), CDigSigTab::kFirstServerEntry));
        const std::string errors = testing::internal::GetCapturedStderr();
        qApp->removeEventFilter(&count);
        EXPECT_TRUE(pressed);
        EXPECT_GT(count.paints, 0);
        // The reason in the message separates a wait ended by Escape from a timeout or a refused
        // connection, which would leave the same status text on the page.
        EXPECT_NE(errors.find("is not usable: cancelled"), std::string::npos) << errors;
        EXPECT_EQ(U8(PageState(page, IDC_TIMESERVER_STATUS).text), U8(Str(IDS_TIMESERVER_FAIL)));
        ASSERT_EQ(vnui::MessageBoxes().size(), 1u);
        EXPECT_TRUE(dialog->isVisible()) << "the Escape was the check's, not the dialog's";
    });
    // Asked only after RunPage has returned, when the dialog is gone.
    EXPECT_FALSE(NSS_IsInitialized()) << "NSS is shut down once the last store went";
}
