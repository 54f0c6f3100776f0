// CString, module state, extension modules, the application object and unattended message boxes.
#include <afxdllx.h>

#include <functional>
#include <optional>

#include <WipeWatch.h>

#include "ClasslibFixture.h"

// Exercises the string class and the per-module state of the class library. The string tests check
// formatting, comparison and direct buffer access, and then that each listed way of changing a
// string wipes the buffer it held before. The ModuleState tests run on the ClasslibTest fixture,
// which installs the test resources and empties the message box record before each test and puts
// the previous resource handle back afterwards, so a test may change the handle freely.
TEST(CString, FormatsThroughTheRuntimeAndComparesWithoutLocale) {
    CString s;
    s.Format(u"%s has %d items (%04X)", u"List", 12, 0xBEEFu);
    EXPECT_EQ(s, u"List has 12 items (BEEF)");

    struct Case {
        const char16_t* a;
        const char16_t* b;
        int sign;
    } cases[] = {
        {u"Off", u"OFF", 0}, {u"abc", u"ABD", -1}, {u"\u00C9t\u00E9", u"\u00E9T\u00C9", 0}, {u"ab", u"abc", -1}, {u"b", u"A", 1},
        {u"\u041F\u0420\u0418\u041C\u0415\u0420", u"\u043F\u0440\u0438\u043C\u0435\u0440", 0},
    };
    int index = 0;
    for (const Case& c : cases) {
        int r = CString(c.a).CompareNoCase(c.b);
        // Only the sign of a comparison counts, so the result is reduced to -1, 0 or 1 first; a
        // result of 25 would become 1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << "case " << index++;
    }

    CString t(u"  padded \t");
    EXPECT_EQ(t.Trim(), u"padded");
    EXPECT_EQ(CString(u"a,b,c").ReverseFind(u','), 3);
    EXPECT_EQ(CString(u"abcdef").Mid(2, 3), u"cde");
    WCHAR* buffer = s.GetBuffer(64);
    buffer[0] = u'X';
    buffer[1] = 0;
    // Takes the new length from the terminator written above, so the string shrinks to one
    // character.
    s.ReleaseBuffer();
    EXPECT_EQ(s, u"X");
}

// Each case notes where the secret lies, makes one change, and asks the watch whether that memory
// was wiped.
TEST(CString, EveryBufferItGivesUpIsWipedFirst) {
    // Long enough to live outside the object, so that each change below gives the buffer back.
    const char16_t* const kSecret = u"correct horse battery staple";
    const CString kOther(u"x");
    struct Case {
        const char* name;
        std::function<void(std::optional<CString>&)> change;
        const char16_t* after;  // null: the string is gone
    } cases[] = {
        {"assign text", [](auto& s) { *s = u"short"; }, u"short"},
        {"assign a copy", [&](auto& s) { *s = kOther; }, u"x"},
        {"assign by move", [](auto& s) { *s = CString(u"moved in"); }, u"moved in"},
        {"grow by appending", [](auto& s) { *s += u" and a good deal more text than fits"; },
         u"correct horse battery staple and a good deal more text than fits"},
        {"grow by one unit", [](auto& s) {
             for (int i = 0; i < 64; ++i) *s += u'!';
         }, nullptr},
        {"empty", [](auto& s) { s->Empty(); }, u""},
        {"format", [](auto& s) { s->Format(u"%d", 7); }, u"7"},
        {"grow the buffer", [](auto& s) { s->GetBuffer(200); s->ReleaseBuffer(); }, u"correct horse battery staple"},
        {"destroy", [](auto& s) { s.reset(); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made before the string and anew for each case, so a wipe seen in one case cannot satisfy
        // the next.
        WipeWatch watch;
        std::optional<CString> s(std::in_place, kSecret);
        const WCHAR* buffer = s->GetString();
        // Includes the terminator: 28 characters plus one make 58 bytes. Address and size must be
        // taken before the change, since afterwards the string may have another buffer or be gone.
        const size_t bytes = (size_t(s->GetLength()) + 1) * sizeof(WCHAR);
        c.change(s);
        EXPECT_TRUE(watch.Wiped(buffer, bytes));
        // Two cases carry null here: after "destroy" there is no string to read, and after "grow
        // by one unit" the string lives on but its text is not compared.
        if (c.after) {
            EXPECT_EQ(*s, c.after);
        }
    }
}

class ModuleState : public ClasslibTest {};

TEST_F(ModuleState, LoadStringUsesTheResourceHandleThenTheExtensionModules) {
    CString hello;
    ASSERT_TRUE(hello.LoadString(IDS_HELLO));
    EXPECT_EQ(hello, u"Hello");
    CString longText;
    ASSERT_TRUE(longText.LoadString(IDS_LONG));
    EXPECT_GT(longText.GetLength(), 256);

    // Without a current resource handle the extension modules are asked, in order.
    AfxSetResourceHandle(nullptr);
    CString missing;
    // With no resource handle and no extension library holding the text, the load must fail; this
    // makes the success further down meaningful.
    EXPECT_FALSE(missing.LoadString(IDS_HELLO));
    AFX_EXTENSION_MODULE ext{};
    ASSERT_TRUE(AfxInitExtensionModule(ext, TestResources()));
    EXPECT_EQ(ext.hResource, TestResources());
    int before = AfxGetExtensionLibraryCount();
    // The object enters itself in the module state's list, so the pointer is not kept.
    // AfxTermExtensionModule deletes it later.
    new CDynLinkLibrary(ext);
    EXPECT_EQ(AfxGetExtensionLibraryCount(), before + 1);
    EXPECT_TRUE(missing.LoadString(IDS_HELLO));
    EXPECT_EQ(missing, u"Hello");

    // Terminating one module deletes its libraries and no one else's.
    AFX_EXTENSION_MODULE other{};
    // A handle different from the first module's lets termination tell the two modules' libraries
    // apart.
    AfxInitExtensionModule(other, reinterpret_cast<HMODULE>(0x1000));
    new CDynLinkLibrary(other);
    EXPECT_EQ(AfxGetExtensionLibraryCount(), before + 2);
    AfxTermExtensionModule(ext);
    EXPECT_EQ(AfxGetExtensionLibraryCount(), before + 1);
    CString gone;
    EXPECT_FALSE(gone.LoadString(IDS_HELLO));
    AfxTermExtensionModule(other);
    EXPECT_EQ(AfxGetExtensionLibraryCount(), before);
}

TEST_F(ModuleState, ApplicationExistsAndResourceHandleIsModuleState) {
    ASSERT_NE(AfxGetThread(), nullptr);  // made by InitApplication
    EXPECT_EQ(AfxGetThread(), AfxGetApp());
    // Written straight into the state and read back through the function, which shows that both
    // use the same field.
    AfxGetModuleState()->m_hCurrentResourceHandle = reinterpret_cast<HINSTANCE>(0x2000);
    EXPECT_EQ(AfxGetResourceHandle(), reinterpret_cast<HINSTANCE>(0x2000));
}

TEST_F(ModuleState, UnattendedMessageBoxesAreRecordedAndAnswered) {
    // The answer serves the next box only: the question returns IDNO, and the notice after it
    // returns IDOK.
    vnui::AnswerNextMessageBox(IDNO);
    EXPECT_EQ(MessageBoxW(nullptr, u"Question?", u"Caption", MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(AfxMessageBox(u"Notice", MB_OK | MB_ICONINFORMATION), IDOK);
    const auto& boxes = vnui::MessageBoxes();
    // Stops the test here if a box is missing, because the lines below index both entries.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, u"Question?");
    EXPECT_EQ(boxes[0].caption, u"Caption");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(boxes[0].result, IDNO);
    EXPECT_EQ(boxes[1].result, IDOK);
    // Neither box was raised from a dialog, so the recorded owner template is 0.
    EXPECT_EQ(boxes[1].ownerTemplate, 0u);
}
