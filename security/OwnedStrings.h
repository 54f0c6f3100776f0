// Counted strings that an editing operation allocated for a record; freed together.
#pragma once

#include <vector>

#include <vnwin32/windows.h>

class COwnedStrings {
public:
    COwnedStrings() = default;
    ~COwnedStrings();
    COwnedStrings(const COwnedStrings&) = delete;
    COwnedStrings& operator=(const COwnedStrings&) = delete;

    // A new counted string with the text (null gives the empty text), owned here.
    BSTR Add(const WCHAR* text);
    // Takes over a string that a component handed out.
    void Adopt(BSTR text);
    void FreeAll();

private:
    std::vector<BSTR> m_strings;
};
