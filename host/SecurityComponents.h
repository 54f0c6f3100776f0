// The two in-process security components: the digital-ID store and the provider catalogue.
#pragma once

#include <cstddef>
#include <cstdint>

#include <vnwin32/windows.h>

struct ProviderInfo {
    BYTE reserved[8];
    uint32_t providerType;
    BSTR providerName;
    uint32_t algorithmId;
    BSTR displayName;
    int32_t minKeyLength;
    int32_t maxKeyLength;
    int32_t defaultKeyLength;
};

static_assert(sizeof(ProviderInfo) == 56);
static_assert(offsetof(ProviderInfo, providerType) == 8);
static_assert(offsetof(ProviderInfo, providerName) == 16);
static_assert(offsetof(ProviderInfo, algorithmId) == 24);
static_assert(offsetof(ProviderInfo, displayName) == 32);
static_assert(offsetof(ProviderInfo, minKeyLength) == 40);
static_assert(offsetof(ProviderInfo, maxKeyLength) == 44);
static_assert(offsetof(ProviderInfo, defaultKeyLength) == 48);

// {46BFCC8B-D25B-4A00-842A-99C17C4DA3A2}
inline constexpr CLSID CLSID_DigitalIdStore = {
    0x46BFCC8B, 0xD25B, 0x4A00, {0x84, 0x2A, 0x99, 0xC1, 0x7C, 0x4D, 0xA3, 0xA2}};
// {E320C5C5-D0C7-4002-9E9F-68005B6C355E}
inline constexpr IID IID_IDigitalIdStore = {
    0xE320C5C5, 0xD0C7, 0x4002, {0x9E, 0x9F, 0x68, 0x00, 0x5B, 0x6C, 0x35, 0x5E}};
// {A746B08D-3E25-4C93-8BEB-CAC8208AEC62}
inline constexpr CLSID CLSID_ProviderCatalog = {
    0xA746B08D, 0x3E25, 0x4C93, {0x8B, 0xEB, 0xCA, 0xC8, 0x20, 0x8A, 0xEC, 0x62}};
// {5DBD1C1B-ACD6-405B-9DEA-26F356D003FC}
inline constexpr IID IID_IProviderCatalog = {
    0x5DBD1C1B, 0xACD6, 0x405B, {0x9D, 0xEA, 0x26, 0xF3, 0x56, 0xD0, 0x03, 0xFC}};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

struct IDigitalIdDate : public IUnknown {
    STDMETHOD(GetYear)(int32_t* year) PURE;    // slot 3
    STDMETHOD(GetMonth)(int32_t* month) PURE;  // slot 4
    STDMETHOD(GetDay)(int32_t* day) PURE;      // slot 5
};

struct IDigitalIdStore : public IUnknown {
    // slot 3: count and four parallel arrays (task memory) that the caller frees when count > 0.
    STDMETHOD(EnumDigitalIds)
    (int32_t* count, BSTR** subjects, BSTR** issuers, BSTR** serialNumbers, IDigitalIdDate*** dates) PURE;
    // slot 4
    STDMETHOD(CheckDigitalId)(BSTR subject, BSTR issuer, BSTR serialNumber, int32_t* usable, int32_t* reserved) PURE;
    STDMETHOD(Reserved5)() PURE;  // slot 5, not called
    STDMETHOD(Reserved6)() PURE;  // slot 6, not called
    // slot 7: a null server name means no server named.
    STDMETHOD(CheckTimeServer)(BSTR serverName, int32_t reserved, IUnknown** result) PURE;
};

struct IProviderCatalog : public IUnknown {
    STDMETHOD(Reserved3)() PURE;  // slot 3, not called
    STDMETHOD(Reserved4)() PURE;  // slot 4, not called
    // slot 5: array (task memory) of task-memory records; the caller frees strings, records, array.
    STDMETHOD(EnumProviders)(int32_t* count, ProviderInfo*** providers) PURE;
    // slot 6: fills the caller's record; the caller frees its two strings.
    STDMETHOD(GetDefaultProvider)(ProviderInfo* provider) PURE;
    // slot 7
    STDMETHOD(IsSameProvider)(const ProviderInfo* a, const ProviderInfo* b, int32_t* same) PURE;
};

#pragma GCC diagnostic pop
