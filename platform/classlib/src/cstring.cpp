// CString: UTF-16 text. Formatting goes through the run-time stand-in so that there is one formatter.
// Any CString may hold a password, so every buffer it gives up is zeroed first: on release, on
// reassignment and when it grows. That costs a pass over short texts, and no caller has to remember.
#include <afxdllx.h>
#include <afxstr.h>

#include <QChar>

#include <algorithm>
#include <cstdarg>
#include <string_view>
#include <vector>

namespace {

// The whole buffer, its terminator and any unused capacity included.
void Wipe(std::u16string& text)
{
    // Capacity leaves out the terminator, hence the + 1. The length stays as it was, so the text
    // is now a run of zeros that the caller has to replace or destroy.
    SecureZeroMemory(text.data(), (text.capacity() + 1) * sizeof(char16_t));
}

// Puts next in text's place; what text held is wiped first, and next is left holding nothing of it.
void Replace(std::u16string& text, std::u16string&& next)
{
    // The swap hands the wiped buffer to next, so the old text is already zero by the time its
    // storage is freed.
    Wipe(text);
    text.swap(next);
    next.clear();
}

// Room for at least n units, without leaving the old buffer behind unwiped.
void Reserve(std::u16string& text, size_t n)
{
    // When the capacity suffices nothing moves, and pointers into the buffer stay valid.
    if (n <= text.capacity())
        return;
    std::u16string bigger;
    // At least doubling keeps repeated growth cheap: from capacity 15, a request for 20 reserves
    // 30 and a request for 100 reserves 100.
    bigger.reserve(std::max(n, text.capacity() * 2));
    bigger.assign(text);
    Replace(text, std::move(bigger));
}

void Append(std::u16string& text, const char16_t* more, size_t n)
{
    // The string's own reallocation would free the old buffer with the text still in it, so growth
    // is done by hand here. With capacity 15, size 12 and n = 6, 18 units do not fit and 30 are
    // reserved.
    if (text.size() + n > text.capacity()) {
        std::u16string bigger;
        bigger.reserve(std::max(text.size() + n, text.capacity() * 2));
        bigger.assign(text);
        bigger.append(more, n);  // before the wipe: more may point into text
        Replace(text, std::move(bigger));
    } else {
        text.append(more, n);
    }
}

// One unit in, one unit out, so folding never changes a length, and the halves of a surrogate pair
// come back as they are.
WCHAR FoldUnit(WCHAR c)
{
    // Locale-independent simple case folding of every letter, as the platform's invariant case map.
    return static_cast<WCHAR>(QChar::toCaseFolded(char16_t(c)));
}

// Null gives an empty string, which lets the constructor and the assignment take null.
std::u16string FromPtr(const WCHAR* text)
{
    if (!text)
        return {};
    size_t n = 0;
    while (text[n])
        ++n;
    return std::u16string(text, n);
}

// Compared and searched in place: a temporary copy of a password would go back unwiped.
std::u16string_view ViewOf(const WCHAR* text)
{
    // The view borrows the caller's text and must not outlive it. Null counts as empty, so an
    // empty CString compares equal to null.
    return text ? std::u16string_view(text) : std::u16string_view();
}

// out is written only on success. A result of 0 counts as not found, so an empty entry and a
// missing one look the same to the caller.
bool LoadFrom(HINSTANCE instance, UINT id, std::u16string& out)
{
    if (!instance)
        return false;
    std::vector<WCHAR> buffer(256);
    for (;;) {
        int n = LoadStringW(instance, id, buffer.data(), static_cast<int>(buffer.size()));
        if (n <= 0)
            return false;
        // A result that fills the buffer may have been cut off. With 256 units, up to 254 are
        // accepted, while 255 leads to another try with 1024.
        if (n < static_cast<int>(buffer.size()) - 1) {
            out.assign(buffer.data(), static_cast<size_t>(n));
            return true;
        }
        buffer.resize(buffer.size() * 4);
    }
}

}  // namespace

namespace vncl {
std::vector<HMODULE> ExtensionResourceHandles();
}

CString::CString() = default;
CString::CString(const WCHAR* text) : m_text(FromPtr(text)) {}
CString::CString(const WCHAR* text, int length)
{
    // Takes exactly length units, zeros among them included, so the source needs no terminator.
    if (text && length > 0)
        m_text.assign(text, static_cast<size_t>(length));
}
CString::CString(WCHAR ch, int repeat)
{
    if (repeat > 0)
        m_text.assign(static_cast<size_t>(repeat), ch);
}
CString::CString(const CString& other) = default;
// A long text changes owner together with its buffer. A short one kept inside the object is
// copied, and the source's destructor wipes what stays there.
CString::CString(CString&& other) noexcept = default;
CString& CString::operator=(const CString& other)
{
    if (this != &other)
        Replace(m_text, std::u16string(other.m_text));
    return *this;
}
CString& CString::operator=(CString&& other) noexcept
{
    // Moving a string onto itself would wipe the text before the swap and lose it.
    if (this != &other)
        Replace(m_text, std::move(other.m_text));
    return *this;
}
CString& CString::operator=(const WCHAR* text)
{
    // FromPtr copies before Replace wipes, so text may point into this very string.
    Replace(m_text, FromPtr(text));
    return *this;
}
CString::~CString()
{
    Wipe(m_text);
}

int CString::GetLength() const
{
    return static_cast<int>(m_text.size());
}
bool CString::IsEmpty() const
{
    return m_text.empty();
}
void CString::Empty()
{
    Replace(m_text, std::u16string());
}
const WCHAR* CString::GetString() const
{
    return m_text.c_str();
}
CString::operator const WCHAR*() const
{
    return m_text.c_str();
}
WCHAR CString::GetAt(int index) const
{
    // Any index outside the text reads as 0, the one just past the last unit included, so a loop
    // may run until it sees 0.
    return index >= 0 && index < GetLength() ? m_text[static_cast<size_t>(index)] : WCHAR(0);
}
WCHAR CString::operator[](int index) const
{
    return GetAt(index);
}
void CString::SetAt(int index, WCHAR ch)
{
    // Only existing units can be changed. An index equal to the length is ignored, so the string
    // cannot grow here.
    if (index >= 0 && index < GetLength())
        m_text[static_cast<size_t>(index)] = ch;
}

int CString::Compare(const WCHAR* text) const
{
    // The order is by UTF-16 unit value and knows no locale. The result is brought down to -1, 0
    // or 1.
    int r = m_text.compare(ViewOf(text));
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CString::CompareNoCase(const WCHAR* text) const
{
    std::u16string_view other = ViewOf(text);
    size_t n = std::min(m_text.size(), other.size());
    for (size_t i = 0; i < n; ++i) {
        WCHAR a = FoldUnit(m_text[i]);
        WCHAR b = FoldUnit(other[i]);
        if (a != b)
            return a < b ? -1 : 1;
    }
    // The common part is equal, so the shorter text sorts first: "AB" against "abc" gives -1.
    if (m_text.size() == other.size())
        return 0;
    return m_text.size() < other.size() ? -1 : 1;
}

int CString::Find(const WCHAR* sub, int start) const
{
    // A start at the very end is allowed here, unlike in the search for a single unit: an empty
    // sub is found there, at 3 in "abc".
    if (start < 0 || start > GetLength())
        return -1;
    size_t pos = m_text.find(ViewOf(sub), static_cast<size_t>(start));
    return pos == std::u16string::npos ? -1 : static_cast<int>(pos);
}
int CString::Find(WCHAR ch, int start) const
{
    if (start < 0 || start >= GetLength())
        return -1;
    size_t pos = m_text.find(ch, static_cast<size_t>(start));
    return pos == std::u16string::npos ? -1 : static_cast<int>(pos);
}
int CString::ReverseFind(WCHAR ch) const
{
    size_t pos = m_text.rfind(ch);
    return pos == std::u16string::npos ? -1 : static_cast<int>(pos);
}

CString CString::Left(int count) const
{
    if (count <= 0)
        return CString();
    count = std::min(count, GetLength());
    return CString(m_text.data(), count);
}
CString CString::Mid(int first) const
{
    // A negative first counts as 0 here too, so that the count covers the whole text and not more.
    return Mid(first, GetLength() - std::max(first, 0));
}
CString CString::Mid(int first, int count) const
{
    if (first < 0)
        first = 0;
    if (first >= GetLength() || count <= 0)
        return CString();
    // Comparing with what is left avoids first + count, which could overflow. "hello" with first 3
    // and count 10 leaves 2 units, "lo".
    count = std::min(count, GetLength() - first);
    return CString(m_text.data() + first, count);
}
CString CString::Right(int count) const
{
    if (count <= 0)
        return CString();
    count = std::min(count, GetLength());
    return CString(m_text.data() + (GetLength() - count), count);
}

CString& CString::Trim()
{
    // Just these six characters are trimmed; a no-break space, for one, stays.
    auto blank = [](WCHAR c) {
        return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
    };
    size_t b = 0, e = m_text.size();
    while (b < e && blank(m_text[b]))
        ++b;
    while (e > b && blank(m_text[e - 1]))
        --e;
    // In place: the buffer stays, and is wiped whole when it goes.
    m_text.erase(e);
    // The tail goes first, while e still counts from the old start. "  ab " gives b = 2 and e = 4,
    // then "  ab", then "ab". In an all-blank text b reaches the end and everything goes here.
    m_text.erase(0, b);
    return *this;
}

void CString::Truncate(int length)
{
    // Only shortens; a negative or larger length changes nothing.
    if (length >= 0 && length < GetLength())
        m_text.resize(static_cast<size_t>(length));
}

CString& CString::operator+=(const WCHAR* text)
{
    if (text) {
        size_t n = 0;
        while (text[n])
            ++n;
        // text may point into this string, since Append copies it before the old buffer is wiped.
        Append(m_text, text, n);
    }
    return *this;
}
CString& CString::operator+=(const CString& text)
{
    Append(m_text, text.m_text.data(), text.m_text.size());
    return *this;
}
CString& CString::operator+=(WCHAR ch)
{
    Append(m_text, &ch, 1);
    return *this;
}

void CString::Format(const WCHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::FormatV(const WCHAR* format, va_list args)
{
    va_list measure;
    // Measuring uses up an argument list, and args is still needed for the second pass.
    va_copy(measure, args);
    int needed = _vscwprintf(format, measure);
    va_end(measure);
    if (needed < 0) {
        Empty();
        return;
    }
    std::vector<WCHAR> buffer(static_cast<size_t>(needed) + 1);
    int written = _vsnwprintf_s(buffer.data(), buffer.size(), _TRUNCATE, format, args);
    // The result was built in a separate buffer, so the arguments may point into this string's own
    // text. They are no longer read once it is wiped here.
    Replace(m_text,
            std::u16string(buffer.data(), written < 0 ? static_cast<size_t>(needed) : static_cast<size_t>(written)));
    SecureZeroMemory(buffer.data(), buffer.size() * sizeof(WCHAR));
}

BOOL CString::LoadString(UINT id)
{
    std::u16string text;
    // The current resource module comes first, then the extension modules in their listed order;
    // the first hit wins. If none has the id, the string keeps its text.
    if (LoadFrom(AfxGetResourceHandle(), id, text)) {
        Replace(m_text, std::move(text));
        return TRUE;
    }
    for (HMODULE h : vncl::ExtensionResourceHandles()) {
        if (LoadFrom(h, id, text)) {
            Replace(m_text, std::move(text));
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CString::LoadString(HINSTANCE instance, UINT id)
{
    std::u16string text;
    if (!LoadFrom(instance, id, text))
        return FALSE;
    Replace(m_text, std::move(text));
    return TRUE;
}

WCHAR* CString::GetBuffer(int minLength)
{
    if (minLength > GetLength()) {
        // Reserving first means that resize does not reallocate and leave an unwiped buffer
        // behind.
        Reserve(m_text, static_cast<size_t>(minLength));
        // The length becomes minLength, padded with zeros, so the caller writes inside the string.
        // ReleaseBuffer then sets the real length.
        m_text.resize(static_cast<size_t>(minLength));
    }
    return m_text.data();
}

void CString::ReleaseBuffer(int newLength)
{
    // A negative length means up to the first zero, but never past the current length: after
    // GetBuffer(260) and writing "abc", the length becomes 3.
    if (newLength < 0) {
        size_t n = 0;
        while (n < m_text.size() && m_text[n])
            ++n;
        m_text.resize(n);
    } else if (newLength <= GetLength()) {
        m_text.resize(static_cast<size_t>(newLength));
    }
}

CString operator+(const CString& a, const CString& b)
{
    CString r(a);
    r += b;
    return r;
}
CString operator+(const CString& a, const WCHAR* b)
{
    CString r(a);
    r += b;
    return r;
}
CString operator+(const WCHAR* a, const CString& b)
{
    CString r(a);
    r += b;
    return r;
}
bool operator==(const CString& a, const CString& b)
{
    return a.str() == b.str();
}
bool operator==(const CString& a, const WCHAR* b)
{
    return a.Compare(b) == 0;
}
bool operator!=(const CString& a, const CString& b)
{
    return !(a == b);
}
bool operator!=(const CString& a, const WCHAR* b)
{
    return !(a == b);
}
