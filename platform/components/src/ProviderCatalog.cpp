// The cryptographic-provider catalogue: the providers, in file order, and the default come from
// the data file.
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <SecurityComponents.h>

#include "ComServer.h"
#include "ComponentData.h"
#include "DataSnapshot.h"

using vncomp::ComponentData;

namespace {

// Names this component to the DataSnapshot that CreateCatalog makes.
const char kComponent[] = "provider catalogue";

// One entry of the file's "providers" array. Numbers stay 64 bits wide here, as ComponentData
// delivers them, and are narrowed to the record's 32-bit fields only in Fill.
struct Provider {
    qint64 providerType = 0;
    QString providerName;
    qint64 algorithmId = 0;
    QString displayName;
    qint64 minKeyLength = 0;
    qint64 maxKeyLength = 0;
    qint64 defaultKeyLength = 0;
    bool isDefault = false;
};

// False, with the text in `problem`, when the list is not as documented.
bool ReadProviders(const ComponentData& data, std::vector<Provider>& providers, QString& problem)
{
    QJsonArray entries;
    if (!data.Objects("providers", entries, problem))
        return false;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QJsonObject entry = entries.at(i).toObject();
        // Names the entry by its zero-based position, so the third one is providers[2].
        const QString where = QStringLiteral("providers[%1]").arg(i);
        Provider p;
        // The chain stops at the first field that cannot be read, and one bad field fails the
        // whole list. Entries pushed before it stay in `providers`, so the caller has to discard
        // them.
        if (!data.Int(entry, where, "providerType", p.providerType, problem) ||
            !data.String(entry, where, "providerName", p.providerName, problem) ||
            !data.Int(entry, where, "algorithmId", p.algorithmId, problem) ||
            !data.String(entry, where, "displayName", p.displayName, problem) ||
            !data.Int(entry, where, "minKeyLength", p.minKeyLength, problem) ||
            !data.Int(entry, where, "maxKeyLength", p.maxKeyLength, problem) ||
            !data.Int(entry, where, "defaultKeyLength", p.defaultKeyLength, problem) ||
            !data.Bool(entry, where, "default", p.isDefault, problem))
            return false;
        providers.push_back(std::move(p));
    }
    return true;
}

// The providers of one version of the data file, or the problem that each call on it reports.
struct ProviderTable {
    // Empty when the list could not be read, and also when the file lists no provider; `problem`
    // tells the two apart.
    std::vector<Provider> providers;
    QString problem;
};

// Built once per version of the data file (the same data object comes back while the file is
// unchanged).
std::shared_ptr<const ProviderTable> Table(const std::shared_ptr<const ComponentData>& data)
{
    // Held while the table is built, so callers arriving together wait for one build instead of
    // each parsing the list.
    static std::mutex mutex;
    static std::shared_ptr<const ComponentData> source;
    static std::shared_ptr<const ProviderTable> table;
    std::lock_guard lock(mutex);
    // Compares addresses, not contents. That works because `source` keeps its object alive: a
    // newer data object can never get the address of the one remembered here.
    if (source == data)
        return table;
    auto built = std::make_shared<ProviderTable>();
    // A failed read is kept like a good one: the half-filled list is dropped, the problem text
    // stays, and the same data is not parsed again.
    if (!ReadProviders(*data, built->providers, built->problem))
        built->providers.clear();
    source = data;
    table = std::move(built);
    return table;
}

// Fills every byte of the record; the strings become the caller's.
void Fill(const Provider& p, ProviderInfo& info)
{
    // Old contents are overwritten, not freed, so a record that still owns strings must be
    // released before it is passed in.
    std::memset(&info, 0, sizeof info);
    info.providerType = uint32_t(p.providerType);
    info.providerName = vncomp::AllocString(p.providerName);
    info.algorithmId = uint32_t(p.algorithmId);
    info.displayName = vncomp::AllocString(p.displayName);
    info.minKeyLength = int32_t(p.minKeyLength);
    info.maxKeyLength = int32_t(p.maxKeyLength);
    info.defaultKeyLength = int32_t(p.defaultKeyLength);
}

class ProviderCatalog final : public vncomp::ComObject<IProviderCatalog, &IID_IProviderCatalog> {
public:
    explicit ProviderCatalog(vncomp::DataSnapshot data) : m_data(std::move(data)) {}

    STDMETHOD(Reserved3)() override { return E_NOTIMPL; }
    STDMETHOD(Reserved4)() override { return E_NOTIMPL; }
    STDMETHOD(EnumProviders)(int32_t* count, ProviderInfo*** providers) override;
    STDMETHOD(GetDefaultProvider)(ProviderInfo* provider) override;
    STDMETHOD(IsSameProvider)(const ProviderInfo* a, const ProviderInfo* b, int32_t* same) override;

private:
    // The table for `method`, or null when the call fails (reported then).
    std::shared_ptr<const ProviderTable> LoadTable(const char* method)
    {
        // Table is passed as the builder and m_table as the place where this object keeps its
        // result.
        return m_data.LoadTable(method, m_table, Table);
    }

    const vncomp::DataSnapshot m_data;
    std::shared_ptr<const ProviderTable> m_table;  // once the first call that needs it has built it
};

HRESULT ProviderCatalog::EnumProviders(int32_t* count, ProviderInfo*** providers)
{
    // Both pointers are checked before either is written. After that the outputs are zeroed, and
    // they are set again only on full success, so each later failure leaves count 0 and a null
    // array.
    if (!count || !providers)
        return E_POINTER;
    *count = 0;
    *providers = nullptr;
    // This reference keeps the list alive for the whole copy loop.
    const std::shared_ptr<const ProviderTable> table = LoadTable("EnumProviders");
    if (!table)
        return E_FAIL;
    const std::vector<Provider>& list = table->providers;
    // An empty list is a success with count 0 and no array, so the caller has nothing to free.
    if (list.empty())
        return S_OK;

    const size_t n = list.size();
    // An array of pointers, with each record in its own allocation. The caller ends up owning the
    // array, the records and the two strings in each.
    auto* array = static_cast<ProviderInfo**>(CoTaskMemAlloc(n * sizeof(ProviderInfo*)));
    if (!array)
        return E_OUTOFMEMORY;
    for (size_t i = 0; i < n; ++i) {
        array[i] = static_cast<ProviderInfo*>(CoTaskMemAlloc(sizeof(ProviderInfo)));
        if (!array[i]) {
            // Undoes the records finished so far: if the allocation for i = 2 fails, records 0 and
            // 1 lose their strings and then their memory, and the pointer array goes last.
            for (size_t j = 0; j < i; ++j) {
                SysFreeString(array[j]->providerName);
                SysFreeString(array[j]->displayName);
                CoTaskMemFree(array[j]);
            }
            CoTaskMemFree(array);
            return E_OUTOFMEMORY;
        }
        Fill(list[i], *array[i]);
    }
    *count = int32_t(n);
    *providers = array;
    return S_OK;
}

HRESULT ProviderCatalog::GetDefaultProvider(ProviderInfo* provider)
{
    if (!provider)
        return E_POINTER;
    const std::shared_ptr<const ProviderTable> table = LoadTable("GetDefaultProvider");
    if (!table)
        return E_FAIL;
    // The first provider marked wins; with none marked there is no default.
    for (const Provider& p : table->providers) {
        // The caller's record is written only on a match, so a failing call leaves it as it was.
        if (p.isDefault) {
            Fill(p, *provider);
            return S_OK;
        }
    }
    return E_FAIL;
}

// Two records are the same provider when type, algorithm and provider name agree; display name and
// key lengths play no part.
HRESULT ProviderCatalog::IsSameProvider(const ProviderInfo* a, const ProviderInfo* b, int32_t* same)
{
    if (!a || !b || !same)
        return E_POINTER;
    *same = 0;
    // The comparison needs nothing from the table, yet the call fails like the others when the
    // data cannot be loaded.
    if (!m_data.Load("IsSameProvider"))
        return E_FAIL;
    *same = a->providerType == b->providerType && a->algorithmId == b->algorithmId &&
                    vncomp::SameString(a->providerName, b->providerName)
                ? 1
                : 0;
    return S_OK;
}

HRESULT CreateCatalog(REFIID riid, void** ppv)
{
    vncomp::DataSnapshot data(kComponent);
    // Asked before the object exists, so a refusal has nothing to clean up.
    if (data.RefusesCreation("CreateProviderCatalog"))
        return E_FAIL;
    return vncomp::HandOut(new ProviderCatalog(std::move(data)), riid, ppv);
}

vncomp::ClassFactory s_factory(CreateCatalog);

}  // namespace

const vncomp::ServedClass& vncomp::Served()
{
    static const ServedClass served{CLSID_ProviderCatalog, s_factory};
    return served;
}
