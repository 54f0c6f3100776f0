// Reads text lines from a file: byte-order marks, the system ANSI code page (with lead bytes),
// UTF-8, UTF-16 in either order, and the \U+XXXX escape in unmarked text. Reads the file in blocks.
#pragma once

#include <cstdint>
#include <vector>

#include <vnwin32/windows.h>

enum class TextEncoding { Ansi, Utf8, Utf16Le, Utf16Be, Utf32Be };

class TextLineReader {
public:
    static const int kLineBufferSize = 1024;
    static const int kEndOfData = -1;

    TextLineReader(HANDLE file, TextEncoding encoding = TextEncoding::Ansi, bool unicodeEscapes = true);

    bool DetectByteOrderMark();
    // Fills buffer (kLineBufferSize characters) and gives the count (0 for an empty line) or kEndOfData.
    int ReadLine(WCHAR* buffer);
    bool ReadAnsiChar(WCHAR* ch);
    bool ReadUtf8Char(WCHAR* ch);
    static WCHAR ParseUnicodeEscape(const BYTE* escape /* 7 bytes: \U+XXXX */);

    // Reads no more than maxBytes of the file (the mark included); what lies beyond is not there.
    void LimitBytes(uint64_t maxBytes) { m_byteLimit = maxBytes; }
    // True once the file has given its last byte and every byte read has been taken.
    bool Exhausted() const { return m_ended && m_blockPos == m_blockLen; }

    TextEncoding encoding() const { return m_encoding; }
    bool unicodeEscapes() const { return m_unicodeEscapes; }
    void SetUnicodeEscapes(bool on) { m_unicodeEscapes = on; }

private:
    HANDLE m_file;
    TextEncoding m_encoding;
    bool m_unicodeEscapes;
    // Block buffer over the file; reads and seeks go through it.
    std::vector<BYTE> m_block;
    size_t m_blockPos = 0;
    size_t m_blockLen = 0;
    uint64_t m_bytesRead = 0;
    uint64_t m_byteLimit = UINT64_MAX;
    bool m_ended = false;

    // Makes up to want bytes available from m_blockPos on; fewer only at the end of the data.
    size_t Available(size_t want);
    bool ReadByte(BYTE* byte);
    void SeekToEnd();
    bool AtFileStart();
    bool IsAnsiLeadByte(BYTE byte);
    WCHAR ConvertAnsi(const BYTE* bytes, int length);
    bool ConvertUtf8(const BYTE* bytes, int length, WCHAR* ch);

    // Conversions are pure for one code page, so one reader asks the platform once per byte value.
    int8_t m_leadByte[128];
    int32_t m_ansiSingle[128];
    std::vector<int32_t> m_ansiPair;  // lead * 256 + trail; filled lazily
};
