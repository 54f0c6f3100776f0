// The digital-ID store: the IDs, their usability and the time-server verdicts come from the data
// file.
#include <memory>
#include <string>
#include <vector>

#include <QHashFunctions>
#include <QJsonObject>

#include <SecurityComponents.h>

#include "ComServer.h"
#include "ComponentData.h"
#include "DataSnapshot.h"

using vncomp::ComponentData;

namespace {

const char kComponent[] = "digital-ID store";

// The date objects' own interface id; nobody outside asks for it, but QueryInterface answers it.
// {5B0C8E61-2F4A-4D7E-9C3B-8A1E6F20D4C7}
constexpr IID kIidDigitalIdDate = {0x5B0C8E61, 0x2F4A, 0x4D7E, {0x9C, 0x3B, 0x8A, 0x1E, 0x6F, 0x20, 0xD4, 0xC7}};

struct DigitalId {
    uint32_t text[4] = {};  // where subject, issuer and serial number begin in the table's texts, and end
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    bool usable = true;
};

// Digits from `at`, at least `least` and at most `most` of them (ASCII only, as the documented
// pattern's \\d); -1 when there are too few.
int Digits(const QString& text, qsizetype& at, int least, int most)
{
    int value = 0, n = 0;
    while (n < most && at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
        value = value * 10 + (text[at].unicode() - u'0');
        ++at;
        ++n;
    }
    return n >= least ? value : -1;
}

// YYYY-M(M)-D(D), which may be followed by one line feed (as the pattern's $ allows).
bool ParseDate(const QString& text, DigitalId& id)
{
    qsizetype at = 0;
    const int year = Digits(text, at, 4, 4);
    if (year < 0 || at >= text.size() || text[at++] != u'-')
        return false;
    const int month = Digits(text, at, 1, 2);
    if (month < 0 || at >= text.size() || text[at++] != u'-')
        return false;
    const int day = Digits(text, at, 1, 2);
    if (day < 0 || !(at == text.size() || (at + 1 == text.size() && text[at] == u'\n')))
        return false;
    id.year = year;
    id.month = month;
    id.day = day;
    return true;
}

// False, with the text in `problem`, when the list is not as documented. The IDs' texts go one
// after the other into `texts`, where each ID notes its bounds: one allocation for them all, not three
// per ID.
bool ReadDigitalIds(const ComponentData& data, std::vector<DigitalId>& ids, std::u16string& texts, QString& problem)
{
    QJsonArray entries;
    if (!data.Objects("digitalIds", entries, problem))
        return false;
    ids.reserve(size_t(entries.size()));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QJsonObject entry = entries.at(i).toObject();
        DigitalId id;
        QString subject, issuer, serialNumber, date;
        const auto read = [&](const QString& where) {
            return data.String(entry, where, "subject", subject, problem) &&
                   data.String(entry, where, "issuer", issuer, problem) &&
                   data.String(entry, where, "serialNumber", serialNumber, problem) &&
                   data.String(entry, where, "date", date, problem) &&
                   data.Bool(entry, where, "usable", id.usable, problem);
        };
        // The entry's name goes only into a problem's text, so it is made only for one.
        if (!read(QString())) {
            read(QStringLiteral("digitalIds[%1]").arg(i));
            return false;
        }
        // The numbers are handed over as written: an impossible day such as 02-30 is the caller's
        // case to handle.
        if (!ParseDate(date, id)) {
            problem = data.Malformed(QStringLiteral("digitalIds[%1].date").arg(i), "a date (YYYY-MM-DD)");
            return false;
        }
        // A data file of at most 256 MiB holds fewer UTF-16 units than 32 bits count.
        int part = 0;
        for (const QString* text : {&subject, &issuer, &serialNumber}) {
            id.text[part++] = uint32_t(texts.size());
            texts.append(reinterpret_cast<const char16_t*>(text->utf16()), size_t(text->size()));
        }
        id.text[3] = uint32_t(texts.size());
        ids.push_back(id);
    }
    texts.shrink_to_fit();
    return true;
}

// What CheckDigitalId matches on: views of the table's own texts, and of the caller's strings in a
// look-up, so that a check copies nothing. QStringView treats null and empty alike, in == and in
// qHash, so a null argument matches an empty field.
struct IdKey {
    QStringView subject;
    QStringView issuer;
    QStringView serialNumber;
    bool operator==(const IdKey&) const = default;
};

// The texts of ID `id`, part 0 (subject), 1 (issuer) or 2 (serial number).
QStringView TextOf(const std::u16string& texts, const DigitalId& id, int part)
{
    return QStringView(texts.data() + id.text[part], qsizetype(id.text[part + 1] - id.text[part]));
}

IdKey KeyOf(const std::u16string& texts, const DigitalId& id)
{
    return {TextOf(texts, id, 0), TextOf(texts, id, 1), TextOf(texts, id, 2)};
}

BSTR AllocView(QStringView text)
{
    return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.utf16()), UINT(text.size()));
}

QStringView View(BSTR s)
{
    return s ? QStringView(s, qsizetype(SysStringLen(s))) : QStringView();
}

struct IdKeyHash {
    size_t operator()(const IdKey& k) const { return qHashMulti(0, k.subject, k.issuer, k.serialNumber); }
};

// The IDs' indexes by key, open addressing in one array: built without an allocation per ID, and a
// probe compares the stored hash before any text.
class IdIndex {
public:
    static constexpr size_t npos = size_t(-1);
    // Adds ID k unless an equal one is there; gives the first of the equal IDs.
    size_t Add(const std::u16string& texts, const std::vector<DigitalId>& ids, size_t k)
    {
        const IdKey key = KeyOf(texts, ids[k]);
        const size_t hash = IdKeyHash()(key);
        size_t slot = 0;
        if (const size_t found = Find(texts, ids, key, hash, slot); found != npos)
            return found;
        m_slots[slot] = uint32_t(k + 1);
        m_hashes[k] = hash;
        return k;
    }
    void Reserve(size_t n)
    {
        size_t size = 16;
        while (size < 2 * n)
            size *= 2;
        m_slots.assign(size, 0);
        m_hashes.assign(n, 0);
        m_mask = size - 1;
    }
    size_t Find(const std::u16string& texts, const std::vector<DigitalId>& ids, const IdKey& key) const
    {
        size_t slot = 0;
        return m_slots.empty() ? npos : Find(texts, ids, key, IdKeyHash()(key), slot);
    }

private:
    // The ID with the key, or npos with `slot` the free slot where it belongs.
    size_t Find(const std::u16string& texts, const std::vector<DigitalId>& ids, const IdKey& key, size_t hash,
                size_t& slot) const
    {
        for (slot = Spread(hash) & m_mask; m_slots[slot] != 0; slot = (slot + 1) & m_mask) {
            const size_t j = m_slots[slot] - 1;
            if (m_hashes[j] == hash && KeyOf(texts, ids[j]) == key)
                return j;
        }
        return npos;
    }

    // Qt's string hashes of similar texts differ little in their low bits, which pick the slot.
    static size_t Spread(size_t h)
    {
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        return h;
    }

    std::vector<uint32_t> m_slots;  // an ID's index + 1; 0 is free
    std::vector<size_t> m_hashes;   // per ID
    size_t m_mask = 0;
};

// The IDs of one version of the data file, or the problem that each call on it reports.
struct IdTable {
    std::u16string texts;        // every ID's subject, issuer and serial number, one after the other
    std::vector<DigitalId> ids;  // never changed once built, as the texts
    IdIndex first;               // the first of equal IDs decides, as a scan would
    std::vector<char> verdicts;  // per ID: what a check of it answers (its first equal's usability)
    QString problem;
};

// Built once per version of the data file (the same data object comes back while the file is
// unchanged) and kept with it.
std::shared_ptr<const IdTable> Table(const std::shared_ptr<const ComponentData>& data)
{
    return std::static_pointer_cast<const IdTable>(data->Derived([&] {
        auto built = std::make_shared<IdTable>();
        if (ReadDigitalIds(*data, built->ids, built->texts, built->problem)) {
            const std::vector<DigitalId>& ids = built->ids;
            built->first.Reserve(ids.size());
            built->verdicts.reserve(ids.size());
            for (size_t k = 0; k < ids.size(); ++k)
                built->verdicts.push_back(ids[built->first.Add(built->texts, ids, k)].usable);
        } else {
            built->ids.clear();
            built->texts.clear();
        }
        return std::shared_ptr<const void>(std::move(built));
    }));
}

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
    int32_t m_year;
    int32_t m_month;
    int32_t m_day;
};

// What CheckTimeServer hands out, for a positive and a negative verdict alike.
class TimeServerResult final : public vncomp::ComObject<IUnknown, &IID_IUnknown> {};

class DigitalIdStore final : public vncomp::ComObject<IDigitalIdStore, &IID_IDigitalIdStore> {
public:
    explicit DigitalIdStore(vncomp::DataSnapshot data) : m_data(std::move(data)) {}

    STDMETHOD(EnumDigitalIds)
    (int32_t* count, BSTR** subjects, BSTR** issuers, BSTR** serialNumbers, IDigitalIdDate*** dates) override;
    STDMETHOD(CheckDigitalId)
    (BSTR subject, BSTR issuer, BSTR serialNumber, int32_t* usable, int32_t* reserved) override;
    STDMETHOD(Reserved5)() override { return E_NOTIMPL; }
    STDMETHOD(Reserved6)() override { return E_NOTIMPL; }
    STDMETHOD(CheckTimeServer)(BSTR serverName, int32_t reserved, IUnknown** result) override;

private:
    // The table for `method`, or null when the call fails (reported then).
    std::shared_ptr<const IdTable> LoadTable(const char* method) { return m_data.LoadTable(method, m_table, Table); }

    const vncomp::DataSnapshot m_data;
    std::shared_ptr<const IdTable> m_table;  // once the first call that needs it has built it
    size_t m_next = 0;                       // the ID after the last one checked
};

HRESULT DigitalIdStore::EnumDigitalIds(int32_t* count, BSTR** subjects, BSTR** issuers, BSTR** serialNumbers,
                                       IDigitalIdDate*** dates)
{
    if (!count || !subjects || !issuers || !serialNumbers || !dates)
        return E_POINTER;
    *count = 0;
    *subjects = *issuers = *serialNumbers = nullptr;
    *dates = nullptr;

    const std::shared_ptr<const IdTable> table = LoadTable("EnumDigitalIds");
    if (!table)
        return E_FAIL;
    const std::vector<DigitalId>& ids = table->ids;
    if (ids.empty())
        return S_OK;

    const size_t n = ids.size();
    auto* subjectArray = static_cast<BSTR*>(CoTaskMemAlloc(n * sizeof(BSTR)));
    auto* issuerArray = static_cast<BSTR*>(CoTaskMemAlloc(n * sizeof(BSTR)));
    auto* serialArray = static_cast<BSTR*>(CoTaskMemAlloc(n * sizeof(BSTR)));
    auto* dateArray = static_cast<IDigitalIdDate**>(CoTaskMemAlloc(n * sizeof(IDigitalIdDate*)));
    if (!subjectArray || !issuerArray || !serialArray || !dateArray) {
        CoTaskMemFree(subjectArray);
        CoTaskMemFree(issuerArray);
        CoTaskMemFree(serialArray);
        CoTaskMemFree(dateArray);
        return E_OUTOFMEMORY;
    }
    for (size_t k = 0; k < n; ++k) {
        subjectArray[k] = AllocView(TextOf(table->texts, ids[k], 0));
        issuerArray[k] = AllocView(TextOf(table->texts, ids[k], 1));
        serialArray[k] = AllocView(TextOf(table->texts, ids[k], 2));
        dateArray[k] = new DigitalIdDate(ids[k].year, ids[k].month, ids[k].day);
    }
    *count = int32_t(n);
    *subjects = subjectArray;
    *issuers = issuerArray;
    *serialNumbers = serialArray;
    *dates = dateArray;
    return S_OK;
}

HRESULT DigitalIdStore::CheckDigitalId(BSTR subject, BSTR issuer, BSTR serialNumber, int32_t* usable, int32_t* reserved)
{
    if (!usable)
        return E_POINTER;
    *usable = 0;
    if (reserved)
        *reserved = 0;

    const std::shared_ptr<const IdTable> table = LoadTable("CheckDigitalId");
    if (!table)
        return E_FAIL;
    // The IDs are mostly checked in the order they were listed: the one after the last match is
    // tried before the table.
    const IdKey key{View(subject), View(issuer), View(serialNumber)};
    size_t at = m_next;
    if (at >= table->ids.size() || !(KeyOf(table->texts, table->ids[at]) == key)) {
        at = table->first.Find(table->texts, table->ids, key);
        if (at == IdIndex::npos)
            return S_OK;
    }
    *usable = table->verdicts[at] ? 1 : 0;
    m_next = at + 1;
    return S_OK;
}

// The verdict for serverName, or nothing (with the text in `problem`) when the data is not as
// documented.
std::optional<bool> TimeServerVerdict(const ComponentData& data, BSTR serverName, QString& problem)
{
    const QJsonValue section = data.Root().value(QStringLiteral("timeServers"));
    if (section.isUndefined())
        return false;
    if (!section.isObject()) {
        problem = data.Malformed(QStringLiteral("timeServers"), "an object");
        return std::nullopt;
    }
    const QJsonObject servers = section.toObject();
    const QString where = QStringLiteral("timeServers");
    bool verdict = false;
    if (!serverName) {
        if (!data.Bool(servers, where, "none", verdict, problem))
            return std::nullopt;
        return verdict;
    }
    const QJsonValue named = servers.value(QStringLiteral("servers"));
    if (!named.isUndefined() && !named.isObject()) {
        problem = data.Malformed(QStringLiteral("timeServers.servers"), "an object");
        return std::nullopt;
    }
    // Host names ignore case; an exact spelling wins over another one.
    const QJsonObject list = named.toObject();
    const QString name = vncomp::FromString(serverName);
    QString key;
    if (list.contains(name)) {
        key = name;
    } else {
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it.key().compare(name, Qt::CaseInsensitive) == 0) {
                key = it.key();
                break;
            }
        }
    }
    if (!key.isNull()) {
        if (!list.value(key).isBool()) {
            problem = data.Malformed(QStringLiteral("timeServers.servers[\"%1\"]").arg(key), "true or false");
            return std::nullopt;
        }
        return list.value(key).toBool();
    }
    if (!data.Bool(servers, where, "otherwise", verdict, problem))
        return std::nullopt;
    return verdict;
}

HRESULT DigitalIdStore::CheckTimeServer(BSTR serverName, int32_t, IUnknown** result)
{
    if (!result)
        return E_POINTER;
    *result = nullptr;
    const std::shared_ptr<const ComponentData> data = m_data.Load("CheckTimeServer");
    if (!data)
        return E_FAIL;
    QString problem;
    const std::optional<bool> verdict = TimeServerVerdict(*data, serverName, problem);
    if (!verdict) {
        data->Report(problem);
        return E_FAIL;
    }
    *result = new TimeServerResult;
    return *verdict ? S_OK : E_FAIL;
}

HRESULT CreateStore(REFIID riid, void** ppv)
{
    vncomp::DataSnapshot data(kComponent);
    if (data.RefusesCreation("CreateDigitalIdStore"))
        return E_FAIL;
    return vncomp::HandOut(new DigitalIdStore(std::move(data)), riid, ppv);
}

vncomp::ClassFactory s_factory(CreateStore);

}  // namespace

const vncomp::ServedClass& vncomp::Served()
{
    static const ServedClass served{CLSID_DigitalIdStore, s_factory};
    return served;
}
