// The one UTF-8 / UTF-16 converter of the stand-ins and their programs.
//
// Rule: what is not valid on the way in becomes U+FFFD on the way out. A lone surrogate is one
// U+FFFD; in UTF-8, each maximal part of a sequence that cannot be completed (a stray continuation
// byte, a truncated or overlong sequence, an encoded surrogate, a value over U+10FFFF) is one
// U+FFFD. Nothing else is changed or dropped: a leading U+FEFF stays.
//
// Text that must keep its exact units (stored registry data, script escapes, control texts) stays
// UTF-16 and never passes through here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <vnwin32/wintypes.h>

namespace vnwin32 {

VNWIN32_API std::string toUtf8(std::u16string_view text);
VNWIN32_API std::u16string toUtf16(std::string_view text);

// One code point at a time; a surrogate code point counts as lone and is appended as U+FFFD.
VNWIN32_API void appendUtf8(std::string& out, char32_t cp);
VNWIN32_API void appendUtf16(std::u16string& out, char32_t cp);
// Decodes the code point at text[i] (i < text.size()) and returns how many bytes it took.
VNWIN32_API size_t nextUtf8(std::string_view text, size_t i, char32_t& cp);
// Whether text is UTF-8 as it stands, for callers that refuse other text rather than convert it.
VNWIN32_API bool validUtf8(std::string_view text);

}  // namespace vnwin32
