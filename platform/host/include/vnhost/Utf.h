// UTF-8 and UTF-16 conversions of the host stand-in, shared with its program and the tests.
#pragma once

#include <string>

#include <HostApi.h>

namespace vnhost {

VNHOST_API void AppendUtf8(std::string& out, char32_t cp);
VNHOST_API void AppendUtf16(std::u16string& out, char32_t cp);
// A surrogate pair is one code point; a lone surrogate is encoded as it stands.
VNHOST_API std::string ToUtf8(const std::u16string& s);
// A byte that starts no sequence is U+FFFD; a sequence cut off by the end is one U+FFFD, and the end.
VNHOST_API std::u16string FromUtf8(const std::string& s);

}  // namespace vnhost
