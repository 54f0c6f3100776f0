// The record behind each entry of the Advanced options dialog's provider list.
#pragma once

#include <cstdint>

#include <afxstr.h>

struct ProviderEntry {
    CString displayName;
    CString providerName;
    int32_t minKeyLength = 0;
    int32_t maxKeyLength = 0;
    int32_t defaultKeyLength = 0;
    uint32_t providerType = 0;
    uint32_t algorithmId = 0;
    bool isDefault = false;
};
