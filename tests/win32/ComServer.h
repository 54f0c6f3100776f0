// The test server's class and interface.
#pragma once

#include <vnwin32/objbase.h>

// {6D1C2B7E-4F0A-4C3B-9A5E-1E2D3C4B5A69}
inline constexpr CLSID CLSID_TestValue = {0x6D1C2B7E, 0x4F0A, 0x4C3B, {0x9A, 0x5E, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69}};
// {0B9F1A2C-3D4E-4F50-8A6B-7C8D9E0F1A2B}
inline constexpr IID IID_ITestValue = {0x0B9F1A2C, 0x3D4E, 0x4F50, {0x8A, 0x6B, 0x7C, 0x8D, 0x9E, 0x0F, 0x1A, 0x2B}};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// Like other COM interfaces it has no virtual destructor, hence the silenced warning. Objects end
// through Release, and must not be deleted through this pointer.
struct ITestValue : public IUnknown {
    STDMETHOD(GetValue)(LONG* value) PURE;
};
#pragma GCC diagnostic pop
