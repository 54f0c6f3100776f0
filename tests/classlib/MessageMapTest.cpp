// Message maps: a class's own entries first, then its bases', first match wins.
#include "ClasslibFixture.h"

namespace {

// Each handler records its own name, so a test can tell which entry was chosen. No window is
// created; messages are handed to the map directly.
class BaseTarget : public CDialog {
public:
    std::vector<std::string> calls;
    afx_msg void OnBaseOnly() { calls.push_back("base-only"); }
    afx_msg void OnShadowedInBase() { calls.push_back("base-shadowed"); }
    afx_msg void OnRange() { calls.push_back("base-range"); }
    // Does not call the base class, whose version would exchange data and end a dialog that was
    // never opened.
    void OnOK() override { calls.push_back("ok"); }
    DECLARE_MESSAGE_MAP()
};

// The third entry is written out in full because it covers ids 2100 to 2199 with one handler.
BEGIN_MESSAGE_MAP(BaseTarget, CDialog)
ON_COMMAND(2001, OnBaseOnly)
ON_BN_CLICKED(2002, OnShadowedInBase)
{WM_COMMAND, EN_CHANGE, 2100, 2199, [](CCmdTarget* t, AFX_MSGCALL&) { static_cast<ThisClass*>(t)->OnRange(); }},
END_MESSAGE_MAP()

class DerivedTarget : public BaseTarget {
public:
    afx_msg void OnShadowed() { calls.push_back("derived"); }
    // Second entry for an id already taken in the same map; its name must never appear in the
    // calls.
    afx_msg void OnSecond() { calls.push_back("derived-second"); }
    afx_msg void OnNotifyClick(NMHDR* header, LRESULT* result) {
        calls.push_back("notify-" + std::to_string(header->idFrom));
        *result = 7;
    }
    DECLARE_MESSAGE_MAP()
};

// The order of the entries matters: for 2002 the search stops at the first one, before the second
// and before the base map.
BEGIN_MESSAGE_MAP(DerivedTarget, BaseTarget)
ON_BN_CLICKED(2002, OnShadowed)
ON_BN_CLICKED(2002, OnSecond)
ON_NOTIFY(NM_CLICK, 2003, OnNotifyClick)
END_MESSAGE_MAP()

}  // namespace

TEST(MessageMap, DerivedEntriesFirstThenBaseChainFirstMatchWins) {
    DerivedTarget target;
    struct Case {
        UINT message;
        UINT code;
        UINT id;
        bool handled;
        const char* call;
    } cases[] = {
        {WM_COMMAND, BN_CLICKED, 2002, true, "derived"},      // derived shadows base, first of two wins
        {WM_COMMAND, BN_CLICKED, 2001, true, "base-only"},    // found in the base map
        {WM_COMMAND, EN_CHANGE, 2150, true, "base-range"},    // id range
        {WM_COMMAND, BN_CLICKED, IDOK, true, "ok"},           // CDialog's map, virtual OnOK
        {WM_COMMAND, EN_CHANGE, 2001, false, nullptr},        // right id, wrong code
        {WM_COMMAND, BN_CLICKED, 2200, false, nullptr},       // nobody
    };
    for (const Case& c : cases) {
        target.calls.clear();
        LRESULT result = 0;
        // The id goes in the low word of wParam and the code in the high word, as in a real
        // WM_COMMAND, and both are also passed separately for the search.
        EXPECT_EQ(target.DispatchToMessageMap(c.message, c.code, c.id, MAKEWPARAM(c.id, c.code), 0, &result), c.handled ? TRUE : FALSE)
            << c.id;
        if (c.call) {
            // Exactly one call is required, so a search that went on after its first match would
            // fail here.
            ASSERT_EQ(target.calls.size(), 1u) << c.id;
            EXPECT_EQ(target.calls[0], c.call);
        } else {
            EXPECT_TRUE(target.calls.empty());
        }
    }

    // WM_NOTIFY goes through OnNotify with the header and the result slot.
    target.calls.clear();
    NMHDR header{nullptr, 2003, NM_CLICK};
    LRESULT result = 0;
    EXPECT_TRUE(target.OnNotify(2003, reinterpret_cast<LPARAM>(&header), &result));
    // The handler writes 7 through the pointer, so the caller's own slot must have reached it.
    EXPECT_EQ(result, 7);
    ASSERT_EQ(target.calls.size(), 1u);
    EXPECT_EQ(target.calls[0], "notify-2003");
}
