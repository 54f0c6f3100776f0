// DIGITALIDS: what the registered digital-ID store lists and what it says of each ID, so that a
// user can see why an ID is not offered for signing.
#include <cstdio>
#include <string>

#include <SecurityComponents.h>

#include "Session.h"
#include "Setup.h"

namespace vnapp {

namespace {

// The length comes from the BSTR itself, so embedded null characters are kept; a null BSTR gives
// an empty string.
std::u16string Text(BSTR s)
{
    return s ? std::u16string(s, SysStringLen(s)) : std::u16string();
}

// One failing getter is enough for "(no date)"; a partly read date is never shown.
std::string DateText(IDigitalIdDate* date)
{
    int32_t year = 0, month = 0, day = 0;
    if (!date || FAILED(date->GetYear(&year)) || FAILED(date->GetMonth(&month)) || FAILED(date->GetDay(&day)))
        return "(no date)";
    char text[32];
    // The masks hold each number to at most 65535, so the text has at most 17 characters and fits
    // the buffer. 2025, 3, 7 becomes "2025-03-07".
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", int(year & 0xFFFF), int(month & 0xFFFF), int(day & 0xFFFF));
    return text;
}

// What EnumDigitalIds handed out, freed as every caller must.
struct IdArrays {
    // The length of all four arrays; entry i of each belongs to the same ID.
    int32_t count = 0;
    BSTR* subjects = nullptr;
    BSTR* issuers = nullptr;
    BSTR* serials = nullptr;
    IDigitalIdDate** dates = nullptr;

    // The entries go before the arrays that hold them. With a count of 0 no pointer is touched.
    ~IdArrays()
    {
        for (int32_t i = 0; i < count; ++i) {
            SysFreeString(subjects[i]);
            SysFreeString(issuers[i]);
            SysFreeString(serials[i]);
            if (dates[i])
                dates[i]->Release();
        }
        if (count > 0) {
            CoTaskMemFree(subjects);
            CoTaskMemFree(issuers);
            CoTaskMemFree(serials);
            CoTaskMemFree(dates);
        }
    }
};

}  // namespace

// Lines are collected first and printed only after the arrays and the store have been released.
void PrintDigitalIds(Session& session)
{
    IDigitalIdStore* store = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_DigitalIdStore, nullptr, CLSCTX_INPROC_SERVER, IID_IDigitalIdStore,
                                  reinterpret_cast<void**>(&store));
    if (FAILED(hr) || !store)
        throw ScriptError("the digital-ID store cannot be created (" + Hex(unsigned(hr), 8) + ")");
    std::vector<std::string> lines;
    {
        // The inner scope makes the arrays and their date objects go before the store is released.
        IdArrays ids;
        hr = store->EnumDigitalIds(&ids.count, &ids.subjects, &ids.issuers, &ids.serials, &ids.dates);
        if (FAILED(hr)) {
            // After a failed call the arrays are not to be read, so the zero count keeps the
            // destructor away from them.
            ids.count = 0;
            store->Release();
            throw ScriptError("the digital-ID store cannot list its IDs (" + Hex(unsigned(hr), 8) + ")");
        }
        for (int32_t i = 0; i < ids.count; ++i) {
            std::string line = std::to_string(i + 1) + ": subject " + Quote(Text(ids.subjects[i])) + ", issuer " +
                               Quote(Text(ids.issuers[i])) + ", serial " + Quote(Text(ids.serials[i])) + ", expires " +
                               DateText(ids.dates[i]) + ", ";
            int32_t usable = 0, reason = 0;
            const HRESULT checked =
                store->CheckDigitalId(ids.subjects[i], ids.issuers[i], ids.serials[i], &usable, &reason);
            // A failed check only marks its own line; the remaining IDs are still listed.
            if (FAILED(checked))
                line += "check failed (" + Hex(unsigned(checked), 8) + ")";
            else
                line += std::string(usable ? "usable" : "not usable") + ", reason " + std::to_string(reason);
            lines.push_back(std::move(line));
        }
    }
    store->Release();
    if (lines.empty())
        lines.push_back("The digital-ID store lists no IDs.");
    for (const std::string& line : lines)
        session.Out(line);
}

}  // namespace vnapp
