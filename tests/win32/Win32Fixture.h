// The Windows stand-in's tests: the base fixture, and plain-ASCII conversions for their messages.
#pragma once

#include <string>

#include <IsolatedTest.h>
#include <vnwin32/windows.h>

class Win32Test : public IsolatedTest {
protected:
    static std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

    static std::string narrow(const std::u16string& s)
    {
        std::string out;
        for (char16_t c : s)
            out += c < 0x80 ? char(c) : '?';
        return out;
    }
};
