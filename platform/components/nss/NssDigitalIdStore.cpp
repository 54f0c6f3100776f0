// The digital-ID store on an NSS certificate database: the user certificates it holds (smart cards
// and other tokens it lists included), judged by NSS for e-mail signing; time servers through the
// RFC 3161 client.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <PumpedCheck.h>
#include <SecurityComponents.h>
#include <TimeStampCheck.h>

#include "ComServer.h"
#include "DigitalIdReason.h"
#include "NssDatabase.h"
#include "TimeServerVerdict.h"

namespace {

const char kComponent[] = "digital-ID store";

// {5B0C8E61-2F4A-4D7E-9C3B-8A1E6F20D4C7}, as the simulated store's date objects.
constexpr IID kIidDigitalIdDate = {0x5B0C8E61, 0x2F4A, 0x4D7E, {0x9C, 0x3B, 0x8A, 0x1E, 0x6F, 0x20, 0xD4, 0xC7}};

// The store's callers see little more than E_FAIL, so the reason for a failure goes to the
// debugger output here.
void Report(const std::string& text)
{
    OutputDebugStringA((std::string(kComponent) + ": " + text + "\n").c_str());
}

// Takes the length in UTF-16 units, so the text needs no terminator. Null text, a length of zero
// or less and a failed conversion all come back as an empty string.
std::string Utf8(const OLECHAR* text, int length)
{
    if (!text || length <= 0)
        return {};
    // The first call only measures. With a counted length no terminator is included in n: a single
    // "é" is one unit in and two bytes out.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
    return out;
}

// Uses the BSTR's own length, so an embedded null does not cut the text short; a null BSTR becomes
// an empty string.
std::u16string Text(BSTR s)
{
    return s ? std::u16string(s, SysStringLen(s)) : std::u16string();
}

// The copy is the receiver's to free with SysFreeString.
BSTR Alloc(const std::u16string& s)
{
    return SysAllocStringLen(s.data(), UINT(s.size()));
}

// The three numbers are fixed at construction. The object starts with one reference, which
// EnumDigitalIds passes on to its caller.
class DigitalIdDate final : public vncomp::ComObject<IDigitalIdDate, &kIidDigitalIdDate> {
public:
    DigitalIdDate(int32_t year, int32_t month, int32_t day) : m_year(year), m_month(month), m_day(day) {}

    STDMETHOD(GetYear)(int32_t* year) override { return Give(m_year, year); }
    STDMETHOD(GetMonth)(int32_t* month) override { return Give(m_month, month); }
    STDMETHOD(GetDay)(int32_t* day) override { return Give(m_day, day); }

private:
    static HRESULT Give(int32_t value, int32_t* out)
    {
        if (!out)
            return E_POINTER;
        *out = value;
        return S_OK;
    }
    int32_t m_year, m_month, m_day;
};

// Keeps the reason in UTF-8 and makes a fresh BSTR from it for each GetReason call, so the strings
// handed out outlive this object.
class TimeServerResult final : public vncomp::ComObject<ITimeServerVerdict, &IID_ITimeServerVerdict> {
public:
    explicit TimeServerResult(std::string reason) : m_reason(std::move(reason)) {}
    STDMETHOD(GetReason)(BSTR* reason) override
    {
        if (!reason)
            return E_POINTER;
        // An empty reason gives n = 0: the caller then receives an empty but non-null BSTR, and
        // the second conversion is skipped.
        const int n = MultiByteToWideChar(CP_UTF8, 0, m_reason.data(), int(m_reason.size()), nullptr, 0);
        *reason = SysAllocStringLen(nullptr, UINT(n > 0 ? n : 0));
        if (!*reason)
            return E_OUTOFMEMORY;
        if (n > 0)
            MultiByteToWideChar(CP_UTF8, 0, m_reason.data(), int(m_reason.size()), *reason, n);
        return S_OK;
    }

private:
    std::string m_reason;
};

// EnumDigitalIds and CheckDigitalId go through Database() and fail when it returns null.
// CheckTimeServer does not, so time servers can be checked without a certificate database.
class NssDigitalIdStore final : public vncomp::ComObject<IDigitalIdStore, &IID_IDigitalIdStore> {
public:
    NssDigitalIdStore();

    STDMETHOD(EnumDigitalIds)
    (int32_t* count, BSTR** subjects, BSTR** issuers, BSTR** serialNumbers, IDigitalIdDate*** dates) override;
    STDMETHOD(CheckDigitalId)
    (BSTR subject, BSTR issuer, BSTR serialNumber, int32_t* usable, int32_t* reserved) override;
    STDMETHOD(Reserved5)() override { return E_NOTIMPL; }
    STDMETHOD(Reserved6)() override { return E_NOTIMPL; }
    STDMETHOD(CheckTimeServer)(BSTR serverName, int32_t reserved, IUnknown** result) override;

private:
    // The database, opened on first use; null (reported) when it cannot serve the call.
    vnnss::NssDatabase* Database();

    // Looked up once: one store object serves a whole enumeration and its checks.
    std::string m_spec;
    bool m_defaultSpec = false;
    vntsp::Settings m_timeStamp;
    std::shared_ptr<vnnss::NssDatabase> m_database;
};

NssDigitalIdStore::NssDigitalIdStore() : m_timeStamp(vntsp::LoadSettings())
{
    // Assigned here and not in the initialiser list: m_defaultSpec is declared after m_spec, so
    // its own initialiser would run after the call and overwrite anything stored in it.
    m_spec = vnnss::NssDatabase::ConfiguredSpec(m_defaultSpec);
}

vnnss::NssDatabase* NssDigitalIdStore::Database()
{
    // "sql:" is the NSS prefix for a database directory; with nothing behind it, it names no
    // directory and counts as empty.
    if (m_spec.empty() || m_spec == "sql:") {
        Report("cannot open certificate database: CertificateDatabase is empty");
        return nullptr;
    }
    // A database with a problem stays in m_database too, so later calls ask the same object again
    // and do not open another.
    if (!m_database)
        m_database = vnnss::NssDatabase::Open(m_spec, m_defaultSpec);
    if (!m_database->Problem().empty()) {
        Report(m_database->Problem());
        return nullptr;
    }
    // Borrowed: the pointer is good for as long as this store keeps m_database.
    return m_database.get();
}

// Hands back four parallel arrays in which index k describes one ID. The outputs are cleared
// before the database is opened and filled only once the arrays are complete, so a failure past
// the pointer test leaves a count of 0 and null arrays. On success the caller frees each string,
// releases each date and frees the arrays with CoTaskMemFree.
HRESULT NssDigitalIdStore::EnumDigitalIds(int32_t* count, BSTR** subjects, BSTR** issuers, BSTR** serialNumbers,
                                          IDigitalIdDate*** dates)
{
    if (!count || !subjects || !issuers || !serialNumbers || !dates)
        return E_POINTER;
    *count = 0;
    *subjects = *issuers = *serialNumbers = nullptr;
    *dates = nullptr;
    vnnss::NssDatabase* database = Database();
    if (!database)
        return E_FAIL;
    const std::vector<vnnss::DigitalId> ids = database->Ids();
    // Having no IDs is a success with count 0 and null arrays; there is nothing for the caller to
    // free.
    if (ids.empty())
        return S_OK;

    const size_t n = ids.size();
    auto* subjectArray = static_cast<BSTR*>(CoTaskMemAlloc(n * sizeof(BSTR)));
    auto* issuerArray = static_cast<BSTR*>(CoTaskMemAlloc(n * sizeof(BSTR)));
    auto* serialArray = static_cast<BSTR*>(CoTaskMemAlloc(n * sizeof(BSTR)));
    auto* dateArray = static_cast<IDigitalIdDate**>(CoTaskMemAlloc(n * sizeof(IDigitalIdDate*)));
    // One test covers the four allocations: CoTaskMemFree accepts null, so whichever of them
    // failed, the others are released.
    if (!subjectArray || !issuerArray || !serialArray || !dateArray) {
        CoTaskMemFree(subjectArray);
        CoTaskMemFree(issuerArray);
        CoTaskMemFree(serialArray);
        CoTaskMemFree(dateArray);
        return E_OUTOFMEMORY;
    }
    for (size_t k = 0; k < n; ++k) {
        subjectArray[k] = Alloc(ids[k].subject);
        issuerArray[k] = Alloc(ids[k].issuer);
        serialArray[k] = Alloc(ids[k].serialNumber);
        // No AddRef or Release here: the reference made with the object becomes the caller's.
        dateArray[k] = new DigitalIdDate(ids[k].year, ids[k].month, ids[k].day);
    }
    *count = int32_t(n);
    *subjects = subjectArray;
    *issuers = issuerArray;
    *serialNumbers = serialArray;
    *dates = dateArray;
    return S_OK;
}

// S_OK means that a verdict was reached, not that the ID is usable: any verdict other than
// kReasonUsable gives S_OK with *usable 0 and the verdict in *reason. When the database cannot
// serve, the result is E_FAIL and *reason stays kReasonUnknown.
HRESULT NssDigitalIdStore::CheckDigitalId(BSTR subject, BSTR issuer, BSTR serialNumber, int32_t* usable,
                                          int32_t* reason)
{
    if (!usable)
        return E_POINTER;
    *usable = 0;
    // The reason is optional, and is set before the database is opened so that it is defined on
    // the E_FAIL path as well.
    if (reason)
        *reason = vnnss::kReasonUnknown;
    vnnss::NssDatabase* database = Database();
    if (!database)
        return E_FAIL;
    const int32_t verdict = database->Check(Text(subject), Text(issuer), Text(serialNumber));
    *usable = verdict == vnnss::kReasonUsable ? 1 : 0;
    if (reason)
        *reason = verdict;
    return S_OK;
}

// An unusable server gives E_FAIL and still sets *result, which carries the reason, so the caller
// has an object to release in that case too. Only a null result pointer leaves nothing behind.
HRESULT NssDigitalIdStore::CheckTimeServer(BSTR serverName, int32_t, IUnknown** result)
{
    if (!result)
        return E_POINTER;
    *result = nullptr;
    // No server named: the drawing carries this computer's time only, nothing to contact.
    if (!serverName) {
        *result = new TimeServerResult(std::string());
        return S_OK;
    }
    // Only a null name takes the branch above; an empty, non-null BSTR becomes "" and goes on to
    // the check.
    const std::string name = Utf8(serverName, int(SysStringLen(serverName)));
    // The caller waits on its user-interface thread: the exchange runs beside it (PumpedCheck).
    const vntsp::Verdict verdict = vntsp::PumpedCheck::Run(name, m_timeStamp);
    if (!verdict.usable)
        Report("time server \"" + name + "\" is not usable: " + verdict.reason);
    *result = new TimeServerResult(verdict.usable ? std::string() : verdict.reason);
    return verdict.usable ? S_OK : E_FAIL;
}

// HandOut drops the creation reference, so a request for an interface the store does not have
// deletes the new object again.
HRESULT CreateStore(REFIID riid, void** ppv)
{
    return vncomp::HandOut(new NssDigitalIdStore, riid, ppv);
}

vncomp::ClassFactory s_factory(CreateStore);

}  // namespace

const vncomp::ServedClass& vncomp::Served()
{
    // Holds references, not copies; s_factory has static storage, so the reference stays valid
    // while the library is loaded.
    static const ServedClass served{CLSID_DigitalIdStore, s_factory};
    return served;
}
