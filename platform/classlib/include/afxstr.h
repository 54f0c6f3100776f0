// CString: the class library's UTF-16 string.
#pragma once

#include <string>

#include <vnwin32/windows.h>

// Default visibility keeps these symbols exported even when the library is built with hidden
// visibility.
#define AFXAPI __attribute__((visibility("default")))
#define AFX_CLASS_API __attribute__((visibility("default")))

class AFX_CLASS_API CString {
public:
    CString();
    // Not explicit, so a literal or a WCHAR pointer can be passed wherever a CString is expected.
    CString(const WCHAR* text);  // null gives the empty text
    CString(const WCHAR* text, int length);
    CString(WCHAR ch, int repeat = 1);
    CString(const CString& other);
    CString(CString&& other) noexcept;
    CString& operator=(const CString& other);
    CString& operator=(CString&& other) noexcept;
    CString& operator=(const WCHAR* text);
    ~CString();

    int GetLength() const;
    bool IsEmpty() const;
    void Empty();
    const WCHAR* GetString() const;
    // Lets a CString go straight to functions taking a WCHAR pointer. The pointer refers to this
    // object's text, so don't keep it past a change to the string or its destruction.
    operator const WCHAR*() const;
    WCHAR GetAt(int index) const;
    WCHAR operator[](int index) const;
    void SetAt(int index, WCHAR ch);

    int Compare(const WCHAR* text) const;
    int CompareNoCase(const WCHAR* text) const;  // locale-independent case folding
    int Find(const WCHAR* sub, int start = 0) const;
    int Find(WCHAR ch, int start = 0) const;
    int ReverseFind(WCHAR ch) const;
    CString Left(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString Right(int count) const;
    CString& Trim();
    void Truncate(int length);

    CString& operator+=(const WCHAR* text);
    CString& operator+=(const CString& text);
    CString& operator+=(WCHAR ch);

    // printf-style, as _vsnwprintf_s (%s takes WCHAR text).
    void Format(const WCHAR* format, ...);
    // The call may consume args, so a caller that needs the arguments again must va_copy them
    // first.
    void FormatV(const WCHAR* format, va_list args);
    // From the current resource handle (AfxGetResourceHandle), or the given module.
    BOOL LoadString(UINT id);
    // Does not depend on the current resource handle, which is why ModuleString can use it outside
    // a CResourceHandleScope.
    BOOL LoadString(HINSTANCE instance, UINT id);

    // Write at most the requested length through the pointer, then call ReleaseBuffer before using
    // any other method.
    WCHAR* GetBuffer(int minLength);
    void ReleaseBuffer(int newLength = -1);

    // Returns a reference, not a copy; it must not outlive this object.
    const std::u16string& str() const { return m_text; }

private:
    // Holds UTF-16 code units, so a character outside the basic plane takes two positions.
    std::u16string m_text;
};

AFX_CLASS_API CString operator+(const CString& a, const CString& b);
AFX_CLASS_API CString operator+(const CString& a, const WCHAR* b);
AFX_CLASS_API CString operator+(const WCHAR* a, const CString& b);
AFX_CLASS_API bool operator==(const CString& a, const CString& b);
// An exact match for a pointer operand; without it, converting the CString to a pointer and the
// pointer to a CString would be equally good choices and the comparison ambiguous.
AFX_CLASS_API bool operator==(const CString& a, const WCHAR* b);
AFX_CLASS_API bool operator!=(const CString& a, const CString& b);
AFX_CLASS_API bool operator!=(const CString& a, const WCHAR* b);
