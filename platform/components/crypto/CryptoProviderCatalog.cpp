// The provider catalogue on OpenSSL: the authenticated ciphers that a drawing can be encrypted with
// and that the OpenSSL library in use can fetch, strongest first. The strongest one offered is the
// default.
#include <cstring>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include <SecurityComponents.h>

#include "ComServer.h"

namespace {

// The platform's numbers for AES and the provider type that offers it.
constexpr uint32_t kAesProviderType = 24;

struct Candidate {
    const char* cipher;  // OpenSSL's name, fetched as is
    uint32_t algorithmId;
    const char16_t* displayName;
};

// Only AES-GCM: drawings are encrypted as CMS AuthEnvelopedData, which OpenSSL 3.0 builds with
// AES-GCM alone (it refuses ChaCha20-Poly1305 there); RC4 is in the legacy provider only.
const Candidate kCandidates[] = {
    {"AES-256-GCM", 0x6610, u"AES-256 (GCM)"},
    {"AES-192-GCM", 0x660F, u"AES-192 (GCM)"},
    {"AES-128-GCM", 0x660E, u"AES-128 (GCM)"},
};

struct Provider {
    std::u16string name;
    const Candidate* candidate;
    int32_t keyBits;
};

// Asked afresh on every call: cheap after the first fetch, and a library context that changes
// (configuration, providers loaded later) is seen.
std::vector<Provider> OfferedProviders()
{
    std::vector<Provider> offered;
    for (const Candidate& c : kCandidates) {
        EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, c.cipher, nullptr);
        if (!cipher)
            continue;
        const bool authenticated = (EVP_CIPHER_get_flags(cipher) & EVP_CIPH_FLAG_AEAD_CIPHER) != 0;
        const int keyBytes = EVP_CIPHER_get_key_length(cipher);
        EVP_CIPHER_free(cipher);
        if (!authenticated || keyBytes <= 0)
            continue;
        // The fetched name, not another alias: the drawing's provider is found by substring.
        const std::string name = c.cipher;
        offered.push_back({std::u16string(name.begin(), name.end()), &c, keyBytes * 8});
    }
    return offered;
}

// Fills every byte of the record; the strings become the caller's. False when out of memory.
bool Fill(const Provider& p, ProviderInfo& info)
{
    std::memset(&info, 0, sizeof info);
    info.providerType = kAesProviderType;
    info.algorithmId = p.candidate->algorithmId;
    info.minKeyLength = info.maxKeyLength = info.defaultKeyLength = p.keyBits;
    info.providerName = SysAllocStringLen(p.name.data(), UINT(p.name.size()));
    info.displayName = SysAllocString(p.candidate->displayName);
    if (info.providerName && info.displayName)
        return true;
    SysFreeString(info.providerName);
    SysFreeString(info.displayName);
    info.providerName = info.displayName = nullptr;
    return false;
}

bool SameText(BSTR a, BSTR b)
{
    const UINT length = SysStringLen(a);
    return length == SysStringLen(b) && (length == 0 || std::memcmp(a, b, length * sizeof(OLECHAR)) == 0);
}

class CryptoProviderCatalog final : public vncomp::ComObject<IProviderCatalog, &IID_IProviderCatalog> {
public:
    STDMETHOD(Reserved3)() override { return E_NOTIMPL; }
    STDMETHOD(Reserved4)() override { return E_NOTIMPL; }
    STDMETHOD(EnumProviders)(int32_t* count, ProviderInfo*** providers) override;
    STDMETHOD(GetDefaultProvider)(ProviderInfo* provider) override;
    STDMETHOD(IsSameProvider)(const ProviderInfo* a, const ProviderInfo* b, int32_t* same) override;
};

void FreeRecords(ProviderInfo** array, size_t n)
{
    for (size_t j = 0; j < n; ++j) {
        SysFreeString(array[j]->providerName);
        SysFreeString(array[j]->displayName);
        CoTaskMemFree(array[j]);
    }
    CoTaskMemFree(array);
}

HRESULT CryptoProviderCatalog::EnumProviders(int32_t* count, ProviderInfo*** providers)
{
    if (!count || !providers)
        return E_POINTER;
    *count = 0;
    *providers = nullptr;
    const std::vector<Provider> list = OfferedProviders();
    if (list.empty())
        return S_OK;

    const size_t n = list.size();
    auto* array = static_cast<ProviderInfo**>(CoTaskMemAlloc(n * sizeof(ProviderInfo*)));
    if (!array)
        return E_OUTOFMEMORY;
    for (size_t i = 0; i < n; ++i) {
        array[i] = static_cast<ProviderInfo*>(CoTaskMemAlloc(sizeof(ProviderInfo)));
        if (!array[i] || !Fill(list[i], *array[i])) {
            if (array[i])
                CoTaskMemFree(array[i]);
            FreeRecords(array, i);
            return E_OUTOFMEMORY;
        }
    }
    *count = int32_t(n);
    *providers = array;
    return S_OK;
}

HRESULT CryptoProviderCatalog::GetDefaultProvider(ProviderInfo* provider)
{
    if (!provider)
        return E_POINTER;
    const std::vector<Provider> list = OfferedProviders();
    // Nothing offered: no default, and the caller's record stays as it was.
    if (list.empty())
        return E_FAIL;
    ProviderInfo filled;
    if (!Fill(list.front(), filled))
        return E_OUTOFMEMORY;
    *provider = filled;
    return S_OK;
}

HRESULT CryptoProviderCatalog::IsSameProvider(const ProviderInfo* a, const ProviderInfo* b, int32_t* same)
{
    if (!a || !b || !same)
        return E_POINTER;
    *same = a->providerType == b->providerType && a->algorithmId == b->algorithmId &&
                    SameText(a->providerName, b->providerName)
                ? 1
                : 0;
    return S_OK;
}

HRESULT CreateCatalog(REFIID riid, void** ppv)
{
    return vncomp::HandOut(new CryptoProviderCatalog, riid, ppv);
}

vncomp::ClassFactory s_factory(CreateCatalog);

}  // namespace

const vncomp::ServedClass& vncomp::Served()
{
    static const ServedClass served{CLSID_ProviderCatalog, s_factory};
    return served;
}
