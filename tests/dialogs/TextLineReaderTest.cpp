// The time-server file reader: marks, decoders, escapes and line rules, read from real files.
#include <string>
#include <vector>

#include <FakeHost.h>
#include <TextLineReader.h>

namespace {

// Takes the place of kEndOfData in the expected lists. It can also stand in the middle of one: a
// UTF-8 character above U+FFFF at the start of a line gives the end once, and the next call goes
// on with the text behind it.
const std::u16string kEnd = u"<end>";

struct ReaderCase {
    const char* name;
    std::string bytes;
    TextEncoding encoding;              // after DetectByteOrderMark
    std::vector<std::u16string> calls;  // what each ReadLine gives; one more call must give the end
};

std::string Repeat(char c, size_t n) { return std::string(n, c); }

class TextLineReaderTest : public FakeHostTest {
protected:
    HANDLE Open(const std::string& bytes) {
        const std::filesystem::path path = WriteFile("timesrvr.txt", bytes);
        HANDLE file = CreateFileW(U16(path.string()).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        return file;
    }

    static std::u16string Call(TextLineReader& reader) {
        // Filled with '#' so that the zero checked at buffer[n] must come from ReadLine and cannot
        // be left over from the allocation.
        std::vector<WCHAR> buffer(TextLineReader::kLineBufferSize, u'#');
        const int n = reader.ReadLine(buffer.data());
        if (n == TextLineReader::kEndOfData) return kEnd;
        EXPECT_GE(n, 0);
        // EXPECT_LT takes its arguments by reference. The unary plus hands it a temporary instead
        // of the class constant, which could otherwise need a definition at link time.
        EXPECT_LT(n, +TextLineReader::kLineBufferSize);
        EXPECT_EQ(buffer[n], 0) << "line not terminated";
        return std::u16string(buffer.data(), n);
    }

    // Reads the way the time-server list does: mark first, escapes only for unmarked text.
    void Check(const ReaderCase& c) {
        SCOPED_TRACE(c.name);
        HANDLE file = Open(c.bytes);
        TextLineReader reader(file, TextEncoding::Ansi, true);
        SetFilePointer(file, 0, nullptr, FILE_BEGIN);
        // This has to come before the first ReadLine, because the mark settles both the decoder
        // and whether escapes are decoded.
        if (reader.DetectByteOrderMark()) reader.SetUnicodeEscapes(false);
        EXPECT_EQ(reader.encoding(), c.encoding);
        for (size_t i = 0; i < c.calls.size(); ++i) EXPECT_EQ(U8(Call(reader)), U8(c.calls[i])) << "call " << i;
        EXPECT_EQ(U8(Call(reader)), U8(kEnd)) << "after the last expected call";
        CloseHandle(file);
    }
};

const std::string kUtf8Mark = "\xEF\xBB\xBF";
const std::string kUtf16LeMark = "\xFF\xFE";
const std::string kUtf16BeMark = "\xFE\xFF";

// Adds no mark; the cases put it in front themselves. 'a' (0x0061) becomes 61 00 in little-endian
// order and 00 61 in big-endian order, and a surrogate pair goes out as two separate units.
std::string Utf16(const std::u16string& text, bool bigEndian) {
    std::string out;
    for (char16_t u : text) {
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

TEST_F(TextLineReaderTest, ReadsLinesByTheRules) {
    const std::u16string grin = u"\xD83D\xDE00";  // U+1F600 as a surrogate pair
    // A call gives at most 1023 characters and leaves the rest to the next one, so 2500 come as
    // 1023 + 1023 + 454. After exactly 1023 the LF is still unread, and the next call gives an
    // empty line. Literals such as "\x1A" "c" are split because a hex escape takes in all hex
    // digits that follow it. The UTF-32 bytes need an explicit length, since a plain literal would
    // end at the first NUL.
    const ReaderCase cases[] = {
        {"empty line is a line of 0", "a\nb\n\nc\n", TextEncoding::Ansi, {u"a", u"b", u"", u"c"}},
        {"comment lines are plain lines here", ";x\n ;y\n", TextEncoding::Ansi, {u";x", u" ;y"}},
        {"CR LF and LF alike", "a\r\nb\nc\r\n", TextEncoding::Ansi, {u"a", u"b", u"c"}},
        {"lone CR disappears", "a\rb\rc", TextEncoding::Ansi, {u"abc"}},
        {"2500 characters split 1023/1023/454", Repeat('x', 2500) + "\nz",
         TextEncoding::Ansi,
         {std::u16string(1023, u'x'), std::u16string(1023, u'x'), std::u16string(454, u'x'), u"z"}},
        {"exactly 1023 then LF leaves an empty rest", Repeat('x', 1023) + "\nz", TextEncoding::Ansi,
         {std::u16string(1023, u'x'), u"", u"z"}},
        {"Ctrl-Z ends the file", "a\nb\x1A" "c\nd\n", TextEncoding::Ansi, {u"a", u"b"}},
        {"Ctrl-Z at line start", "a\n\x1A" "b\n", TextEncoding::Ansi, {u"a", u""}},
        {"escapes in unmarked text", "\\u+00e9\\U+00E9\n", TextEncoding::Ansi, {u"\u00e9\u00e9"}},
        {"escapes stay text after a UTF-8 mark", kUtf8Mark + "\\u+00e9\n", TextEncoding::Utf8, {u"\\u+00e9"}},
        {"escaped LF ends the line", "a\\u+000Ab\n", TextEncoding::Ansi, {u"a", u"b"}},
        {"escaped semicolon is a semicolon", "\\U+003Bx\n", TextEncoding::Ansi, {u";x"}},
        {"bad escapes are put back", "\\u+00g9|\\U+12", TextEncoding::Ansi, {u"\\u+00g9|\\U+12"}},
        {"a backslash before an escape", "\\\\u+0041\n", TextEncoding::Ansi, {u"\\A"}},
        {"ANSI high byte", "caf\xE9\n", TextEncoding::Ansi, {u"caf\u00e9"}},
        {"half a UTF-8 mark is ANSI text", "\xEF\xBBx\n", TextEncoding::Ansi, {u"\u00ef\u00bbx"}},
        {"UTF-8 two and three bytes", kUtf8Mark + "\xC3\xA9\xE2\x82\xAC\n", TextEncoding::Utf8, {u"\u00e9\u20ac"}},
        {"UTF-8 above U+FFFF splits the line", kUtf8Mark + "a\xF0\x9F\x98\x80" "b\n", TextEncoding::Utf8,
         {u"a", u"b"}},
        {"UTF-8 above U+FFFF at line start", kUtf8Mark + "x\n\xF0\x9F\x98\x80" "b\n", TextEncoding::Utf8,
         {u"x", kEnd, u"b"}},
        {"UTF-8 malformed pair consumes both", kUtf8Mark + "a\xC3(b\n", TextEncoding::Utf8, {u"a", u"b"}},
        {"UTF-8 stray continuation", kUtf8Mark + "a\x80" "b", TextEncoding::Utf8, {u"a", u"b"}},
        {"UTF-8 cut short at the end", kUtf8Mark + "a\xE2\x82", TextEncoding::Utf8, {u"a"}},
        {"UTF-16 LE with a surrogate pair", kUtf16LeMark + Utf16(u"a" + grin + u"\r\nb", false),
         TextEncoding::Utf16Le, {u"a" + grin, u"b"}},
        {"UTF-16 BE with a surrogate pair", kUtf16BeMark + Utf16(u"a" + grin + u"\nb", true), TextEncoding::Utf16Be,
         {u"a" + grin, u"b"}},
        {"UTF-16 odd last byte", kUtf16LeMark + Utf16(u"ab", false) + "c", TextEncoding::Utf16Le, {u"ab"}},
        {"UTF-32 BE gives nothing", std::string("\0\0\xFE\xFF\0\0\0a\0\0\0\n", 12), TextEncoding::Utf32Be, {}},
        {"empty file", "", TextEncoding::Ansi, {}},
    };
    for (const ReaderCase& c : cases) Check(c);
}

// Look-ahead (escapes, sequences) and the end-of-file seek must work across the 64 KiB blocks.
TEST_F(TextLineReaderTest, BlockBoundariesChangeNothing) {
    const size_t block = 64 * 1024;
    for (size_t shift = 0; shift <= 8; ++shift) {
        SCOPED_TRACE("shift " + std::to_string(shift));
        std::string padding;
        std::vector<std::u16string> lines;
        // Whole lines of 100 bytes are added while they fit, then 'z' fills up to block - shift,
        // so the text under test starts shift bytes before the block edge. At shift 8 that is
        // 65,528 bytes: 655 lines and 28 'z'. Shifts 0 to 8 put the edge at each place in the
        // 7-byte escape.
        while (padding.size() + 100 <= block - shift) {
            padding += Repeat('y', 99) + "\n";
            lines.push_back(std::u16string(99, u'y'));
        }
        padding += Repeat('z', block - shift - padding.size());
        // Worked out from the line count, because padding has already grown to its full size here.
        const std::u16string tail(block - shift - (lines.size() * 100), u'z');

        std::vector<std::u16string> ansi = lines;
        ansi.push_back(tail + u"\u00e9\\u+00g9");
        ansi.push_back(u"next");
        Check({"escape over the edge", padding + "\\u+00e9\\u+00g9\nnext\n", TextEncoding::Ansi, ansi});

        std::vector<std::u16string> utf8 = lines;
        utf8[0] = std::u16string(96, u'y');  // the mark takes the place of three bytes
        utf8.push_back(tail + u"\u20ac\u00e9");
        Check({"sequence over the edge", kUtf8Mark + padding.substr(3) + "\xE2\x82\xAC\xC3\xA9\n",
               TextEncoding::Utf8, utf8});
    }
    // 200,003 bytes, so the data runs into a fourth block of 65,536. The end found at Ctrl-Z in
    // the first block has to hold although unread blocks follow.
    std::string big = "a\n\x1A";
    for (int i = 0; i < 100000; ++i) big += "b\n";
    Check({"Ctrl-Z skips the later blocks", big, TextEncoding::Ansi, {u"a", u""}});
}

TEST_F(TextLineReaderTest, MarkIsLookedForOnlyAtTheStart) {
    HANDLE file = Open(kUtf16LeMark + "ab\n" + kUtf16LeMark);
    // Starts behind the first mark, so neither detection happens at byte 0. The failed look must
    // not use up bytes: "ab" still comes whole, and the second FF FE is read as two ANSI
    // characters.
    SetFilePointer(file, 2, nullptr, FILE_BEGIN);
    TextLineReader reader(file);
    EXPECT_FALSE(reader.DetectByteOrderMark());
    EXPECT_EQ(reader.encoding(), TextEncoding::Ansi);
    EXPECT_EQ(U8(Call(reader)), "ab");
    EXPECT_FALSE(reader.DetectByteOrderMark());
    EXPECT_EQ(U8(Call(reader)), U8(u"\u00ff\u00fe"));
    CloseHandle(file);
}

TEST_F(TextLineReaderTest, AnsiDoubleByteCodePage) {
    // Set before the reader is made, as Ansi text is decoded by the system's code page. In 82 0A
    // the LF is taken as the second byte of the pair, so the line goes on: '?' and then x. In 83
    // 41 the second byte is an ASCII 'A', yet the pair gives one katakana. The last 82 gives no
    // character.
    SetRegistryString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", u"ACP", u"932");
    ASSERT_EQ(GetACP(), 932u);
    // Hiragana A (lead 0x82), a half-width katakana single byte, an invalid pair, a lead byte at the end.
    Check({"code page 932", "\x82\xA0\xB1|\x82\x0A" "x\n\x83\x41\x82", TextEncoding::Ansi,
           {u"\u3042\uff71|?x", u"\u30a2"}});
}

TEST_F(TextLineReaderTest, ParseUnicodeEscapeWeighsTheDigits) {
    // Seven bytes without a terminator are all the parser may look at. The four digits differ, so
    // a wrong order would show: 0xA * 4096 + 0xB * 256 + 0 * 16 + 9 = 0xAB09.
    const BYTE escape[7] = {'\\', 'U', '+', 'a', 'B', '0', '9'};
    EXPECT_EQ(TextLineReader::ParseUnicodeEscape(escape), 0xAB09);
}

}  // namespace
