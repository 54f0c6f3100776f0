/*
 * Turns a file's bytes into lines of wide characters. The bytes pass through one block: Available
 * tops it up and is the only place that reads the file, the decoders take bytes from the read
 * position, and ReadLine collects characters until a line end, a full buffer or the end of the
 * data. Looking ahead means asking Available for some bytes and moving the position only if they
 * are wanted. DetectByteOrderMark works only while nothing has been consumed, so it belongs before
 * the first ReadLine.
 */
#include "TextLineReader.h"

#include <cstring>

namespace {

// Large enough that a whole server list is one or two reads; the slack keeps a look-ahead of a few
// bytes (an escape, a UTF-8 sequence) contiguous across a block boundary.
const size_t kBlockSize = 64 * 1024;
const size_t kBlockSlack = 16;

// One place in the buffer is kept for the terminating zero.
const int kLineChars = TextLineReader::kLineBufferSize - 1;

int HexValue(BYTE c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool IsContinuation(BYTE b)
{
    // True for 0x80 to 0xBF, the bytes that may follow a UTF-8 lead byte.
    return (b & 0xC0) == 0x80;
}

}  // namespace

TextLineReader::TextLineReader(HANDLE file, TextEncoding encoding, bool unicodeEscapes)
    : m_file(file), m_encoding(encoding), m_unicodeEscapes(unicodeEscapes)
{
    // In both tables -1 means not looked up yet; they are filled on first use.
    std::memset(m_leadByte, -1, sizeof(m_leadByte));
    for (int32_t& v : m_ansiSingle)
        v = -1;
}

// Returns the number of contiguous bytes at the read position, which is below want only when the
// file or the byte limit has ended. It may allocate or shift the block, so a pointer into it has
// to be taken after the call.
size_t TextLineReader::Available(size_t want)
{
    size_t have = m_blockLen - m_blockPos;
    if (have >= want)
        return have;
    if (m_block.empty())
        m_block.resize(kBlockSize + kBlockSlack);
    // Unread bytes move to the front to make room: 3 bytes left at position 100 end up at 0 to 2,
    // and the next read appends from 3.
    if (m_blockPos > 0) {
        std::memmove(m_block.data(), m_block.data() + m_blockPos, have);
        m_blockPos = 0;
        m_blockLen = have;
    }
    // Once the file has ended it is not asked again: a trailing odd byte would cost a read per call.
    while (m_blockLen < want && !m_ended) {
        DWORD got = 0;
        uint64_t space = m_block.size() - m_blockLen;
        // With a limit of 100 and 90 bytes read, 10 more may come; after that the space is 0 and
        // the data ends as at the end of the file.
        const uint64_t left = m_bytesRead < m_byteLimit ? m_byteLimit - m_bytesRead : 0;
        if (space > left)
            space = left;
        // A failed read counts as the end of the file.
        if (space == 0 || !ReadFile(m_file, m_block.data() + m_blockLen, static_cast<DWORD>(space), &got, nullptr) ||
            got == 0) {
            m_ended = true;
            break;
        }
        m_blockLen += got;
        m_bytesRead += got;
    }
    return m_blockLen - m_blockPos;
}

bool TextLineReader::ReadByte(BYTE* byte)
{
    if (m_blockPos == m_blockLen && Available(1) == 0)
        return false;
    *byte = m_block[m_blockPos++];
    return true;
}

void TextLineReader::SeekToEnd()
{
    // The block is emptied too, because bytes beyond the end mark may already be in it.
    SetFilePointer(m_file, 0, nullptr, FILE_END);
    m_blockPos = 0;
    m_blockLen = 0;
}

bool TextLineReader::AtFileStart()
{
    DWORD filePos = SetFilePointer(m_file, 0, nullptr, FILE_CURRENT);
    if (filePos == INVALID_SET_FILE_POINTER)
        return false;
    // The file position runs ahead of the reader by the unread bytes. With 500 bytes loaded and
    // none taken both sides are 500; after one is taken it is 500 against 499.
    return filePos == m_blockLen - m_blockPos;
}

bool TextLineReader::DetectByteOrderMark()
{
    if (!AtFileStart())
        return false;
    // Looking ahead and consuming only a whole mark is the same as reading and moving back to 0.
    size_t n = Available(4);
    const BYTE* p = m_block.data() + m_blockPos;
    TextEncoding found;
    size_t length;
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        found = TextEncoding::Utf16Le;
        length = 2;
    } else if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        found = TextEncoding::Utf16Be;
        length = 2;
    } else if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        found = TextEncoding::Utf8;
        length = 3;
    } else if (n >= 4 && p[0] == 0x00 && p[1] == 0x00 && p[2] == 0xFE && p[3] == 0xFF) {
        found = TextEncoding::Utf32Be;
        length = 4;
    } else {
        // No byte is consumed, and the encoding given to the constructor stays.
        return false;
    }
    m_blockPos += length;
    m_encoding = found;
    return true;
}

WCHAR TextLineReader::ParseUnicodeEscape(const BYTE* escape)
{
    int value = 0;
    // The digits follow the backslash, the U and the plus sign. For 00E9 the value goes 0, 0, 14
    // and then 14 * 16 + 9 = 233.
    for (int i = 3; i < 7; ++i) {
        int d = HexValue(escape[i]);
        value = value * 16 + (d < 0 ? 0 : d);
    }
    return static_cast<WCHAR>(value);
}

bool TextLineReader::IsAnsiLeadByte(BYTE byte)
{
    // The byte must be 0x80 or above, as the table covers only the upper half.
    int8_t& known = m_leadByte[byte - 0x80];
    if (known < 0)
        known = IsDBCSLeadByte(byte) ? 1 : 0;
    return known != 0;
}

WCHAR TextLineReader::ConvertAnsi(const BYTE* bytes, int length)
{
    int32_t* slot;
    if (length == 1) {
        slot = &m_ansiSingle[bytes[0] - 0x80];
    } else {
        // The pair table is created when the first pair turns up. The bytes 0x81 0x40 use slot 129
        // * 256 + 64 = 33088.
        if (m_ansiPair.empty())
            m_ansiPair.assign(65536, -1);
        slot = &m_ansiPair[bytes[0] * 256 + bytes[1]];
    }
    if (*slot < 0) {
        WCHAR out[2];
        // Bytes that are invalid or do not give exactly one character become a question mark, and
        // that answer is cached as well.
        int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, reinterpret_cast<LPCSTR>(bytes), length, out, 2);
        *slot = n == 1 ? out[0] : u'?';
    }
    return static_cast<WCHAR>(*slot);
}

bool TextLineReader::ReadAnsiChar(WCHAR* ch)
{
    BYTE b;
    if (!ReadByte(&b))
        return false;
    if (b >= 0x80) {
        BYTE bytes[2] = {b, 0};
        int length = 1;
        if (IsAnsiLeadByte(b)) {
            // A lead byte with nothing after it is dropped, and the data ends there.
            if (!ReadByte(&bytes[1]))
                return false;
            length = 2;
        }
        *ch = ConvertAnsi(bytes, length);
        return true;
    }
    if (b == '\\' && m_unicodeEscapes) {
        // Look at the next six bytes; leaving them unconsumed is the put-back.
        if (Available(6) >= 6) {
            // If the test fails, as for U+12G4, only the backslash is returned and the other
            // characters follow as ordinary text.
            const BYTE* p = m_block.data() + m_blockPos;
            if ((p[0] == 'U' || p[0] == 'u') && p[1] == '+' && HexValue(p[2]) >= 0 && HexValue(p[3]) >= 0 &&
                HexValue(p[4]) >= 0 && HexValue(p[5]) >= 0) {
                BYTE escape[7] = {'\\', p[0], p[1], p[2], p[3], p[4], p[5]};
                m_blockPos += 6;
                *ch = ParseUnicodeEscape(escape);
                return true;
            }
        }
        *ch = u'\\';
        return true;
    }
    *ch = b;
    return true;
}

bool TextLineReader::ConvertUtf8(const BYTE* bytes, int length, WCHAR* ch)
{
    // Well-formed two- and three-byte sequences decode the same under any conforming converter;
    // overlong forms, surrogates, the non-character block at the top and four-byte sequences are
    // left to the platform.
    if (length == 2 && bytes[0] >= 0xC2 && IsContinuation(bytes[1])) {
        *ch = static_cast<WCHAR>(((bytes[0] & 0x1F) << 6) | (bytes[1] & 0x3F));
        return true;
    }
    if (length == 3 && IsContinuation(bytes[1]) && IsContinuation(bytes[2])) {
        // For E2 82 AC this is 2 * 4096 + 2 * 64 + 44 = 8364, or 0x20AC.
        unsigned value = ((bytes[0] & 0x0F) << 12) | ((bytes[1] & 0x3F) << 6) | (bytes[2] & 0x3F);
        if (value >= 0x800 && (value < 0xD800 || value > 0xDFFF) && value < 0xFDD0) {
            *ch = static_cast<WCHAR>(value);
            return true;
        }
    }
    WCHAR out[2];
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, reinterpret_cast<LPCSTR>(bytes), length, out, 2);
    // A valid four-byte sequence gives a surrogate pair, two units, and is refused just like
    // malformed bytes.
    if (n != 1)
        return false;
    *ch = out[0];
    return true;
}

bool TextLineReader::ReadUtf8Char(WCHAR* ch)
{
    BYTE b;
    if (!ReadByte(&b))
        return false;
    if (b < 0x80) {
        *ch = b;
        return true;
    }
    int length;
    if ((b & 0xE0) == 0xC0)
        length = 2;
    else if ((b & 0xF0) == 0xE0)
        length = 3;
    else if ((b & 0xF8) == 0xF0)
        length = 4;
    else
        return false;
    BYTE bytes[4] = {b, 0, 0, 0};
    for (int i = 1; i < length; ++i) {
        if (!ReadByte(&bytes[i]))
            return false;
    }
    return ConvertUtf8(bytes, length, ch);
}

// The buffer must hold kLineBufferSize characters. The result is the length without the
// terminating zero, 0 for an empty line; kEndOfData comes only when no character preceded the end,
// so a last line without a line feed is still delivered.
int TextLineReader::ReadLine(WCHAR* buffer)
{
    int count = 0;
    const bool byteText = m_encoding == TextEncoding::Ansi || m_encoding == TextEncoding::Utf8;
    const bool escapes = m_encoding == TextEncoding::Ansi && m_unicodeEscapes;
    for (;;) {
        // Plain ASCII straight from the block: the same characters the decoders give, without a call.
        if (byteText) {
            const BYTE* block = m_block.data();
            size_t pos = m_blockPos;
            const size_t end = m_blockLen;
            // With the block used up this loop does nothing; the decoder below refills it and the
            // next round copies on. A byte that needs more than copying is left for the decoder.
            while (pos < end && count < kLineChars) {
                BYTE b = block[pos];
                if (b >= 0x80 || b == '\n' || b == '\r' || b == 0x1A || (b == '\\' && escapes))
                    break;
                buffer[count++] = b;
                ++pos;
            }
            m_blockPos = pos;
            if (count == kLineChars)
                break;
        } else if (m_encoding == TextEncoding::Utf16Le || m_encoding == TextEncoding::Utf16Be) {
            const BYTE* block = m_block.data();
            size_t pos = m_blockPos;
            const size_t end = m_blockLen;
            const bool little = m_encoding == TextEncoding::Utf16Le;
            // An odd byte at the block's end is left for Available(2), which joins it with the
            // next one read.
            while (end - pos >= 2 && count < kLineChars) {
                const WCHAR unit = little ? static_cast<WCHAR>(block[pos] | (block[pos + 1] << 8))
                                          : static_cast<WCHAR>((block[pos] << 8) | block[pos + 1]);
                if (unit == u'\n' || unit == u'\r' || unit == 0x1A)
                    break;
                buffer[count++] = unit;
                pos += 2;
            }
            m_blockPos = pos;
            if (count == kLineChars)
                break;
        }

        WCHAR ch;
        bool got;
        switch (m_encoding) {
        case TextEncoding::Ansi:
            got = ReadAnsiChar(&ch);
            break;
        case TextEncoding::Utf8:
            got = ReadUtf8Char(&ch);
            break;
        case TextEncoding::Utf16Le:
        case TextEncoding::Utf16Be:
            if (Available(2) < 2) {
                got = false;
                break;
            }
            {
                const BYTE* p = m_block.data() + m_blockPos;
                ch = m_encoding == TextEncoding::Utf16Le ? static_cast<WCHAR>(p[0] | (p[1] << 8))
                                                         : static_cast<WCHAR>((p[0] << 8) | p[1]);
                m_blockPos += 2;
                got = true;
            }
            break;
        default:  // Utf32Be is not decoded
            got = false;
            break;
        }
        if (!got) {
            if (count == 0) {
                buffer[0] = 0;
                return kEndOfData;
            }
            break;
        }
        if (ch == u'\n')
            break;
        // Carriage returns are dropped wherever they stand: CR LF ends one line, and a lone CR
        // ends none.
        if (ch == u'\r')
            continue;
        // This character ends the whole text: what came before it is returned as a line, possibly
        // an empty one, and the next call finds no data.
        if (ch == 0x1A) {
            SeekToEnd();
            break;
        }
        buffer[count++] = ch;
        // Leaves without looking for the line feed. If that comes next, the following call returns
        // 0, the empty rest that FillTimeServerCombo allows for.
        if (count == kLineChars)
            break;
    }
    buffer[count] = 0;
    return count;
}
