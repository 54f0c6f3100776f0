// The result object of the NSS store's CheckTimeServer: besides IUnknown it answers this interface,
// which gives the verdict's reason (empty for a usable server).
#pragma once

#include <vnwin32/windows.h>

// {8C3F5A12-6B7D-4E21-A9C4-3D5E7F901B26}
inline constexpr IID IID_ITimeServerVerdict = {
    0x8C3F5A12, 0x6B7D, 0x4E21, {0xA9, 0xC4, 0x3D, 0x5E, 0x7F, 0x90, 0x1B, 0x26}};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

struct ITimeServerVerdict : public IUnknown {
    // slot 3: a counted string for the caller to free; empty when the server is usable.
    STDMETHOD(GetReason)(BSTR* reason) PURE;
};

#pragma GCC diagnostic pop
