// Counted strings that an editing operation put into a record.
#include "OwnedStrings.h"

COwnedStrings::~COwnedStrings()
{
    FreeAll();
}

BSTR COwnedStrings::Add(const WCHAR* text)
{
    m_strings.reserve(m_strings.size() + 1);  // so that keeping the string below cannot fail
    BSTR string = SysAllocString(text != nullptr ? text : u"");
    if (string != nullptr)
        m_strings.push_back(string);
    return string;
}

void COwnedStrings::Adopt(BSTR text)
{
    if (text == nullptr)
        return;
    try {
        m_strings.push_back(text);
    } catch (...) {
        SysFreeString(text);
        throw;
    }
}

void COwnedStrings::FreeAll()
{
    for (BSTR string : m_strings)
        SysFreeString(string);
    m_strings.clear();
}
