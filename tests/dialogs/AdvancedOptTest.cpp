/*
 * Runs CAdvancedOpt as a modal dialog and checks which key lengths it offers for the selected
 * provider entry, what it selects on opening and what OK writes into the drawing's security
 * record. The component data and the drawing's record are put in place before the dialog opens,
 * because its first contents come from them. Controls are read inside the action handed to
 * RunModal, while the window exists, and Look copies their state into a Seen so the comparisons
 * can follow once the dialog has closed. What OK stored is read back afterwards through vnhost.
 */
#include <climits>

#include <AdvancedOpt.h>

#include "MainDialogTestSupport.h"

namespace {

std::vector<std::u16string> Lengths(std::initializer_list<int64_t> values)
{
    std::vector<std::u16string> texts;
    for (int64_t v : values)
        texts.push_back(U16(std::to_string(v)));
    return texts;
}

// Both ends are inclusive when they lie on the grid: Grid(40, 128) gives 40, 48, ... 128, twelve
// texts with 128 at index 11. The 64-bit counter lets callers start at INT32_MIN without the step
// or the end wrapping.
std::vector<std::u16string> Grid(int64_t from, int64_t to)
{
    std::vector<std::u16string> texts;
    for (int64_t v = from; v <= to; v += 8)
        texts.push_back(U16(std::to_string(v)));
    return texts;
}

// The first count lengths from `from` in steps of 8, then the extra ones.
std::vector<std::u16string> Cut(int64_t from, int count, std::initializer_list<int64_t> extra = {})
{
    // The last grid value is count - 1 steps on, not count: for 40 and 4,096 it is 40 + 8 * 4095 =
    // 32800. An extra length then lands at index 4096.
    std::vector<std::u16string> texts = Grid(from, from + 8 * (count - 1));
    for (int64_t v : extra)
        texts.push_back(U16(std::to_string(v)));
    return texts;
}

// Copies of both controls' items and selected positions, which stay readable after the window is
// gone.
struct Seen {
    std::vector<std::u16string> providers;
    std::vector<int> providerSelection;
    std::vector<std::u16string> lengths;
    std::vector<int> lengthSelection;
};

Seen Look(HWND dialog)
{
    vnui::ControlState providers = State(Control(dialog, IDC_PROVIDER_LIST));
    vnui::ControlState lengths = State(Control(dialog, IDC_KEY_LENGTH_COMBO));
    return {providers.items, providers.selection, lengths.items, lengths.selection};
}

// Two algorithms of one provider, and a default provider that is not first.
const std::vector<ProviderSpec> kThreeProviders = {
    {"Alpha Strong Provider", "AES", 128, 256, 256, false, 24, 26128},
    {"Alpha Strong Provider", "3DES", 112, 168, 168, false, 24, 26115},
    {"Example Base Provider", "RC4", 96, 128, 104, true, 1, 26625},
};

}  // namespace

using AdvancedOptTest = DialogTest;

TEST_F(AdvancedOptTest, OffersLengthsInStepsOfEight)
{
    // Selections are zero-based positions in the list. A default of 100 falls between 96 and 104
    // on the 40..128 grid, so the first length is selected instead. A minimum above the maximum
    // leaves the lengths empty with nothing selected, though the provider is still listed.
    struct Case {
        const char* name;
        int32_t min, max, def;
        std::vector<std::u16string> lengths;
        std::vector<int> selection;
    } cases[] = {
        {"40..128", 40, 128, 128, Grid(40, 128), {11}},
        {"default off the grid", 40, 128, 100, Grid(40, 128), {0}},
        {"largest off the grid", 40, 44, 40, Lengths({40}), {0}},
        {"single length", 56, 56, 56, Lengths({56}), {0}},
        {"empty range", 64, 40, 40, {}, {}},
        {"near the 32-bit limit", INT32_MAX - 16, INT32_MAX, INT32_MAX,
         Lengths({INT32_MAX - 16, INT32_MAX - 8, INT32_MAX}), {2}},
        // A range too wide to list is cut after 4,096 lengths; the default follows when it lies beyond.
        {"whole 32-bit range", INT32_MIN, INT32_MAX, 128, Cut(INT32_MIN, 4096, {128}), {4096}},
        {"cut, default off the grid beyond it", 40, 40 + 8 * 5000, 40003, Cut(40, 4096, {40003}), {4096}},
        {"cut, default within the list", 40, 40 + 8 * 5000, 48, Cut(40, 4096), {1}},
        {"cut, default outside the range", 40, 40 + 8 * 5000, 40 + 8 * 5001, Cut(40, 4096), {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The entry is marked as the default provider, so it is selected on opening although no
        // drawing record names one.
        SetComponentData(ComponentJson({{"Example Base Provider", "RC4", c.min, c.max, c.def, true}}));
        CAdvancedOpt dialog;
        Seen seen;
        RunModal(dialog, [&](HWND hwnd) { seen = Look(hwnd); });
        // The algorithm comes before the provider name in the list text.
        EXPECT_EQ(seen.providers, std::vector<std::u16string>{u"RC4, Example Base Provider"});
        EXPECT_EQ(seen.lengths, c.lengths);
        EXPECT_EQ(seen.lengthSelection, c.selection);
    }
}

TEST_F(AdvancedOptTest, StartsWithTheDrawingsProviderAndLength)
{
    // Positions follow from the grid: 192 in 128..256 is (192 - 128) / 8 = 8, and that entry's
    // default of 256 is at 16. The length is looked up by its leading digits, which is why a
    // stored 2 selects 200 at index 9, while 0 begins no listed length and gives the default.
    struct Case {
        const char* name;
        const char16_t* providerName;
        uint32_t keyLength;
        std::vector<int> providerSelection;
        std::vector<std::u16string> lengths;
        std::vector<int> lengthSelection;
    } cases[] = {
        // Part of a longer name, shared by two entries: the first of them.
        {"substring, first of two", u"Strong", 192, {0}, Grid(128, 256), {8}},
        {"prefix search", u"Alpha Strong Provider", 2, {0}, Grid(128, 256), {9}},  // "2" begins "200"
        {"length not offered", u"Alpha Strong Provider", 0, {0}, Grid(128, 256), {16}},
        // No match: the selection falls back to the first entry, and so do the lengths, with the
        // drawing's length when that entry offers it, else that entry's default.
        {"unknown provider, length offered", u"Other Provider", 192, {0}, Grid(128, 256), {8}},
        {"unknown provider, length not offered", u"Other Provider", 112, {0}, Grid(128, 256), {16}},
        {"no provider named", nullptr, 120, {2}, Grid(96, 128), {3}},
    };
    // One catalogue serves all the cases; only the drawing's record changes between them.
    SetComponentData(ComponentJson(kThreeProviders));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SecurityParams record = Record(SECOPT_ENCRYPT_DATA, u"pw", c.providerName, c.keyLength);
        vnhost::SetDrawingRecord(&record);
        CAdvancedOpt dialog;
        Seen seen;
        RunModal(dialog, [&](HWND hwnd) { seen = Look(hwnd); });
        EXPECT_EQ(seen.providers.size(), 3u);
        EXPECT_EQ(seen.providerSelection, c.providerSelection);
        EXPECT_EQ(seen.lengths, c.lengths);
        EXPECT_EQ(seen.lengthSelection, c.lengthSelection);
    }
}

TEST_F(AdvancedOptTest, SelectingAProviderOffersItsDefaultLength)
{
    SetComponentData(ComponentJson(kThreeProviders));
    // The second entry also offers 112, at index 0. If a change of provider looked up the stored
    // length again, the selection would be 0 and not the 7 expected below.
    SecurityParams record = Record(SECOPT_ENCRYPT_DATA, u"pw", u"Alpha Strong Provider", 112);
    vnhost::SetDrawingRecord(&record);
    CAdvancedOpt dialog;
    Seen seen;
    RunModal(dialog, [&](HWND hwnd) {
        // The dialog opens on entry 0, the first one with the stored name, so this is a real
        // change of selection.
        vnui::UserSelect(Control(hwnd, IDC_PROVIDER_LIST), 1);
        seen = Look(hwnd);
    });
    EXPECT_EQ(seen.lengths, Grid(112, 168));
    EXPECT_EQ(seen.lengthSelection, std::vector<int>{7});  // 168, not the stored 112
}

// Only the provider fields change; the flags, the encryption bit among them, stay the drawing's.
TEST_F(AdvancedOptTest, OkStoresTheChoiceAtOnceKeepingTheRest)
{
    SetComponentData(ComponentJson(kThreeProviders));
    // One value leaves the data encryption bit clear and carries an additional bit, the other has
    // it set. Choosing a provider must neither set nor clear bits in either.
    for (uint32_t flags : {SECOPT_ENCRYPT_PROPS | 0x4000u, SECOPT_ENCRYPT_DATA | SECOPT_SIGN_DATA}) {
        SCOPED_TRACE(flags);
        // The count of stored records is expected to be exactly 1 in both rounds, so the host
        // starts afresh before the record is set.
        vnhost::ResetHost();
        SecurityParams record = Record(flags, u"old", nullptr, 0);
        record.comment = W(u"kept");
        vnhost::SetDrawingRecord(&record);

        CAdvancedOpt dialog;
        INT_PTR result = RunModal(dialog, [&](HWND hwnd) {
            // The provider has to be chosen before the length, because choosing it refills the
            // lengths and selects its default. Index 2 then means 112 + 2 * 8 = 128, which differs
            // from the default of 168.
            vnui::UserSelect(Control(hwnd, IDC_PROVIDER_LIST), 1);
            vnui::UserSelect(Control(hwnd, IDC_KEY_LENGTH_COMBO), 2);  // 128
            ClickOk(hwnd);
        });

        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(dialog.m_providerName.str(), u"Alpha Strong Provider");
        // The count and the pointer are asserted first, since the checks after them read through
        // the stored record.
        ASSERT_EQ(vnhost::SetSecurityParamsCount(), 1);
        const SecurityParams* stored = vnhost::DrawingRecord();
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->flags, flags);
        EXPECT_TRUE(vnhost::DrawingPasswordEquals(u"old"));
        EXPECT_EQ(std::u16string(stored->providerName), u"Alpha Strong Provider");
        EXPECT_EQ(stored->providerType, 24u);
        EXPECT_EQ(stored->algorithmId, 26115u);
        EXPECT_EQ(stored->keyLength, 128u);
        EXPECT_EQ(std::u16string(stored->comment), u"kept");
    }
}

TEST_F(AdvancedOptTest, OkWithoutARecordStartsFromTheDefaultRecord)
{
    // No drawing record and no component data are set here. OK still creates a record, with no
    // flags and no password, and fills in the provider and length selected on opening.
    CAdvancedOpt dialog;
    RunModal(dialog, [&](HWND hwnd) { ClickOk(hwnd); });
    const SecurityParams* stored = vnhost::DrawingRecord();
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->size, 80u);
    EXPECT_EQ(stored->flags, 0u);
    EXPECT_EQ(stored->password, nullptr);
    EXPECT_EQ(std::u16string(stored->providerName), u"Example Base Provider");
    EXPECT_EQ(stored->keyLength, 128u);
}

TEST_F(AdvancedOptTest, OkWithNothingToChooseWritesNothing)
{
    // Four ways to end up without a complete choice: an entry with no lengths, an entry that
    // neither the default mark nor a drawing selects, a failing enumeration, and no catalogue at
    // all. OK closes the dialog in all four and leaves the drawing without a record.
    struct Case {
        const char* name;
        std::function<void()> setUp;
    } cases[] = {
        {"empty key-length range",
         [this] { SetComponentData(ComponentJson({{"P", "D", 64, 40, 40, true}})); }},
        {"no default, no drawing provider",
         [this] { SetComponentData(ComponentJson({{"P", "D", 40, 128, 128, false}})); }},
        {"providers cannot be listed",
         [this] {
             // The "fail" list names the call that is to fail, which differs from a catalogue that
             // answers with an empty list.
             SetComponentData(R"({"providers": [], "digitalIds": [], "fail": ["EnumProviders"]})");
         }},
        {"no catalogue", [this] { UnregisterComponent(CLSID_ProviderCatalog); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp();
        CAdvancedOpt dialog;
        INT_PTR result = RunModal(dialog, [&](HWND hwnd) { ClickOk(hwnd); });
        EXPECT_EQ(result, IDOK);
        EXPECT_TRUE(dialog.m_providerName.IsEmpty());
        // Nothing resets the host between cases, so a write in an earlier case would show up here
        // too.
        EXPECT_EQ(vnhost::SetSecurityParamsCount(), 0);
        EXPECT_EQ(vnhost::DrawingRecord(), nullptr);
    }
}

TEST_F(AdvancedOptTest, WithoutADatabaseOkStaysOpenAndCancelWritesNothing)
{
    vnhost::SetWorkingDatabasePresent(false);
    CAdvancedOpt dialog;
    bool openAfterOk = false;
    INT_PTR result = RunModal(dialog, [&](HWND hwnd) {
        ClickOk(hwnd);
        // Read straight after the click, because by the time RunModal returns the dialog is closed
        // whatever OK did. The action does not press Cancel itself; the IDCANCEL expected below
        // comes from RunModal ending a dialog that is still open.
        openAfterOk = IsOpen(hwnd);
    });
    EXPECT_TRUE(openAfterOk);
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(vnhost::SetSecurityParamsCount(), 0);
}

TEST_F(AdvancedOptTest, HelpAndTexts)
{
    CAdvancedOpt dialog;
    bool noteExists = false;
    std::u16string note;
    RunModal(dialog, [&](HWND hwnd) {
        EXPECT_EQ(dialog.GetContextHelpPrefix().str(), Str(IDS_CONTEXT_HELP_PREFIX));
        EXPECT_EQ(dialog.GetContextHelpFileName().str(), u"/VnDialogToolTips;Component/DialogToolTips.xaml");
        EXPECT_EQ(dialog.GetUseTips(), 2);
        EXPECT_EQ(dialog.GetDialogHelpTag().str(), u"StupidHack");
        vnui::ControlState noteState = State(Control(hwnd, IDC_ADVANCED_NOTE));
        noteExists = noteState.exists;
        note = noteState.text;
        vnui::UserKey(Control(hwnd, IDC_PROVIDER_LIST), VK_F1);
    });
    // The text is compared only when the dialog has the note control, as an absent one has no text
    // to match.
    if (noteExists) {
        EXPECT_EQ(note, Str(IDS_ADVANCED_NOTE));
    }
    // The single F1 press must give exactly one help call, and the assertion guards the indexing
    // that follows.
    ASSERT_EQ(vnhost::HelpCalls().size(), 1u);
    EXPECT_TRUE(vnhost::HelpCalls()[0].fileIsNull);
    EXPECT_EQ(vnhost::HelpCalls()[0].topic, Str(IDS_HELP_ADVANCED));
    EXPECT_EQ(vnhost::HelpCalls()[0].command, 0);
}
