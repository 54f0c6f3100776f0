/*
 * Holds a password as UTF-8 bytes, converts it from and to UTF-16, and overwrites the memory
 * before letting it go. Moving hands the buffer itself over, so the password stays in one place.
 * Both conversions reserve their worst case first, because a growing buffer would free its old
 * block without wiping it.
 */
#include "SecretBytes.h"

#include <vnwin32/winbase.h>

namespace vndrawing {

SecretBytes::SecretBytes(const char16_t* s)
{
    if (!s)
        return;
    size_t n = std::char_traits<char16_t>::length(s);
    m_bytes.reserve(n * 3);  // enough for any UTF-16 text: no reallocation leaves a copy behind
    for (size_t i = 0; i < n; ++i) {
        char32_t c = s[i];
        // A surrogate pair becomes one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600, stored as F0 9F 98 80. The check on i + 1 keeps a high surrogate at the very
        // end from being paired.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate without its partner has no UTF-8 form and is stored as U+FFFD, so
            // different malformed texts can give the same bytes.
            c = 0xFFFD;
        }
        if (c < 0x80) {
            m_bytes.push_back(static_cast<unsigned char>(c));
        } else if (c < 0x800) {
            m_bytes.push_back(static_cast<unsigned char>(0xC0 | (c >> 6)));
            m_bytes.push_back(static_cast<unsigned char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            m_bytes.push_back(static_cast<unsigned char>(0xE0 | (c >> 12)));
            m_bytes.push_back(static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F)));
            m_bytes.push_back(static_cast<unsigned char>(0x80 | (c & 0x3F)));
        } else {
            m_bytes.push_back(static_cast<unsigned char>(0xF0 | (c >> 18)));
            m_bytes.push_back(static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F)));
            m_bytes.push_back(static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F)));
            m_bytes.push_back(static_cast<unsigned char>(0x80 | (c & 0x3F)));
        }
    }
}

SecretBytes::SecretBytes(const char* bytes, size_t size) : m_bytes(bytes, bytes + size) {}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : m_bytes(std::move(other.m_bytes))
{
    other.m_bytes.clear();
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept
{
    if (this != &other) {
        // The old password is wiped before its buffer is replaced; the vector's move assignment
        // would free it as it is.
        Clear();
        m_bytes = std::move(other.m_bytes);
        other.m_bytes.clear();
    }
    return *this;
}

void SecretBytes::Clear()
{
    // Covers the capacity, not just the size, since bytes of earlier content can remain past the
    // end.
    Wipe(m_bytes.data(), m_bytes.capacity());
    m_bytes.clear();
}

std::u16string SecretBytes::ToUtf16() const
{
    std::u16string out;
    // Each byte yields at most one UTF-16 unit (four bytes give two), so the text does not
    // reallocate while it grows.
    out.reserve(m_bytes.size() + 1);
    for (size_t i = 0; i < m_bytes.size();) {
        unsigned char b = m_bytes[i];
        char32_t c;
        int extra;
        if (b < 0x80) {
            c = b;
            extra = 0;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            extra = 3;
        } else {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        // True when the sequence runs past the end: with 3 bytes, i = 1 and extra = 2, 3 >= 3 ends
        // the text with one U+FFFD. For a single byte the added 1 makes the test false.
        if (i + extra >= m_bytes.size() + (extra ? 0 : 1)) {
            out += u'\uFFFD';
            break;
        }
        ++i;
        for (int k = 0; k < extra; ++k, ++i)
            c = (c << 6) | (m_bytes[i] & 0x3F);
        if (c >= 0x10000) {
            // The reverse of the constructor's pairing: 0x1F600 leaves 0xF600, which splits into
            // D83D and DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

void SecretBytes::Wipe(void* data, size_t size)
{
    // Unlike memset, this call is not optimised away when the memory is not read again.
    SecureZeroMemory(data, size);
}

void SecretBytes::Wipe(std::u16string& text)
{
    // The added unit is the terminator's place, which capacity() does not count.
    Wipe(text.data(), (text.capacity() + 1) * sizeof(char16_t));
    text.clear();
}

void SecretBytes::Wipe(std::string& text)
{
    Wipe(text.data(), text.capacity() + 1);
    text.clear();
}

}  // namespace vndrawing
