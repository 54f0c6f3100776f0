// Makes a resource handle the class library's current one for the life of the object and puts the
// previous one back on every way out, an exception included.
#pragma once

#include <afxwin.h>

class CResourceHandleScope {
public:
    explicit CResourceHandleScope(HINSTANCE resource);
    ~CResourceHandleScope();
    CResourceHandleScope(const CResourceHandleScope&) = delete;
    CResourceHandleScope& operator=(const CResourceHandleScope&) = delete;

private:
    HINSTANCE m_saved;
};
