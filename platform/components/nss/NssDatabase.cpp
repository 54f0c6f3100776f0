#include "NssDatabase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include <cert.h>
#include <certdb.h>
#include <nss.h>
#include <pk11pub.h>
#include <prerror.h>
#include <prtime.h>
#include <secerr.h>
#include <pkcs11n.h>
#include <secmod.h>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/x509.h>

#include <vnwin32/windows.h>

#include <ComponentsSettings.h>

#include "DigitalIdReason.h"
#include "RevocationSettings.h"

// The certificate decoder that does not consult the database. libnss3 exports it under this name
// only (cert.h's CERT_DecodeDERCertificate is not exported); stable since NSS 3.2.
extern "C" CERTCertificate* __CERT_DecodeDERCertificate(SECItem* derSignedCert, PRBool copyDER, char* nickname);

namespace vnnss {
namespace {

// Every NSS call of this library runs under this lock: opening and shutting down change process-wide
// state, and the databases' tables are shared by the store objects.
std::mutex s_mutex;
std::map<std::string, std::weak_ptr<NssDatabase>> s_open;

// The dialog creates a store twice per opening, each listing and checking every ID. What the last
// store of a database found serves the next one for a few seconds while the database's files stay
// as they were, without opening NSS again.
constexpr double kSnapshotSeconds = 5;

double Seconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The identity, size and modification time of the files a database is made of.
std::vector<long long> FilesStamp(const std::filesystem::path& folder)
{
    std::vector<long long> stamp;
    for (const char* name : {"cert9.db", "key4.db", "pkcs11.txt", "cert8.db", "key3.db", "secmod.db"}) {
        struct stat st {};
        if (::stat((folder / name).c_str(), &st) != 0)
            st = {};
        stamp.insert(stamp.end(), {(long long)st.st_dev, (long long)st.st_ino, (long long)st.st_size,
                                   (long long)st.st_mtim.tv_sec, st.st_mtim.tv_nsec});
    }
    return stamp;
}

std::u16string Utf16(const char* utf8, int length = -1)
{
    if (!utf8 || length == 0)
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, length, nullptr, 0);
    if (n <= 0)
        return {};
    std::u16string text(size_t(n), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, length, text.data(), n);
    if (length < 0 && !text.empty())
        text.pop_back();  // the terminator
    return text;
}

std::string NssError(PRErrorCode code)
{
    const char* name = PR_ErrorToName(code);
    const char* text = PR_ErrorToString(code, PR_LANGUAGE_I_DEFAULT);
    std::string out = name ? name : "error " + std::to_string(code);
    if (text && *text)
        out += std::string(" (") + text + ")";
    return out;
}

// NSS says "bad database" for one that another process holds locked (SQLite's locks are
// byte-range locks at 1 GiB into the file): names the file and the process when that is so.
std::string LockHolder(const std::filesystem::path& folder)
{
    for (const char* name : {"cert9.db", "key4.db"}) {
        const std::filesystem::path file = folder / name;
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0x40000000;
        lock.l_len = 512 + 2;
        const bool held = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
        ::close(fd);
        if (held)
            return file.string() + " is locked by another process (pid " + std::to_string(lock.l_pid) +
                   "); close the program that holds it and try again";
    }
    return std::string();
}

std::u16string MemoryBioText(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? Utf16(data, int(length)) : std::u16string();
}

// The common name; without one, the whole name as OpenSSL writes it in RFC 2253 form.
std::u16string NameText(const CERTName& name, const SECItem& der)
{
    if (char* common = CERT_GetCommonName(&name)) {
        std::u16string text = Utf16(common);
        PORT_Free(common);
        if (!text.empty())
            return text;
    }
    const unsigned char* p = der.data;
    X509_NAME* parsed = d2i_X509_NAME(nullptr, &p, long(der.len));
    if (!parsed)
        return {};
    std::u16string text;
    if (BIO* bio = BIO_new(BIO_s_mem())) {
        if (X509_NAME_print_ex(bio, parsed, 0, XN_FLAG_RFC2253) >= 0)
            text = MemoryBioText(bio);
        BIO_free(bio);
    }
    X509_NAME_free(parsed);
    return text;
}

// Upper-case hexadecimal as `openssl x509 -serial` prints it: OpenSSL's own integer printer over
// the DER integer, so that sign padding and negative numbers come out the same.
std::u16string SerialText(const SECItem& serial)
{
    if (serial.len == 0 || serial.len > 126)
        return {};
    std::vector<unsigned char> der{0x02, static_cast<unsigned char>(serial.len)};
    der.insert(der.end(), serial.data, serial.data + serial.len);
    const unsigned char* p = der.data();
    ASN1_INTEGER* number = d2i_ASN1_INTEGER(nullptr, &p, long(der.size()));
    if (!number)
        return {};
    std::u16string text;
    if (BIO* bio = BIO_new(BIO_s_mem())) {
        if (i2a_ASN1_INTEGER(bio, number) > 0)
            text = MemoryBioText(bio);
        BIO_free(bio);
    }
    ASN1_INTEGER_free(number);
    return text;
}

// Every slot of every loaded module (not referenced: only compared).
std::vector<PK11SlotInfo*> LoadedSlots()
{
    std::vector<PK11SlotInfo*> slots;
    SECMODListLock* lock = SECMOD_GetDefaultModuleListLock();
    if (!lock)
        return slots;
    SECMOD_GetReadLock(lock);
    for (SECMODModuleList* m = SECMOD_GetDefaultModuleList(); m; m = m->next)
        for (int i = 0; m->module && i < m->module->slotCount; ++i)
            slots.push_back(m->module->slots[i]);
    SECMOD_ReleaseReadLock(lock);
    return slots;
}

// "sql:/folder" -> "/folder"; NSS's default type (no prefix) is sql as well.
std::string FolderOf(const std::string& location, bool& sqlType)
{
    static const char* const prefixes[] = {"sql:", "dbm:", "extern:", "rdb:", "multiaccess:"};
    sqlType = true;
    for (const char* prefix : prefixes) {
        const size_t n = std::char_traits<char>::length(prefix);
        if (location.compare(0, n, prefix) == 0) {
            sqlType = n == 4 && location[0] == 's';
            return location.substr(n);
        }
    }
    return location;
}

}  // namespace

size_t NssDatabase::KeyHash::operator()(const Key& k) const noexcept
{
    const std::hash<std::u16string> h;
    return h(k.subject) ^ (h(k.issuer) * 31) ^ (h(k.serialNumber) * 1009);
}

std::shared_ptr<NssDatabase> NssDatabase::Open(const std::string& location, bool quietWhenMissing)
{
    std::lock_guard lock(s_mutex);
    std::weak_ptr<NssDatabase>& slot = s_open[location];
    if (std::shared_ptr<NssDatabase> open = slot.lock())
        return open;
    std::shared_ptr<NssDatabase> database(new NssDatabase);
    database->Load(location, quietWhenMissing);
    slot = database;
    return database;
}

void NssDatabase::Load(const std::string& location, bool quietWhenMissing)
{
    m_spec = location;
    const std::string what = "cannot open certificate database " + location + ": ";
    bool sqlType = true;
    const std::filesystem::path folder = FolderOf(location, sqlType);
    std::error_code error;
    // A folder on the way that may not be searched hides what is there: say so, not "missing".
    const auto unreadable = [&] {
        return error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory;
    };
    const auto cannotRead = [&] {
        return what + "the folder " + folder.string() + " cannot be read (" + error.message() + ")";
    };
    if (!std::filesystem::is_directory(folder, error)) {
        if (unreadable())
            m_problem = cannotRead();
        else if (!quietWhenMissing)
            m_problem = what + "no such folder";
        return;
    }
    if (sqlType) {
        const std::filesystem::path file = folder / "cert9.db";
        if (!std::filesystem::exists(file, error)) {
            // A folder that may not be searched hides whether the file is there: say which.
            if (unreadable())
                m_problem = cannotRead();
            else if (!quietWhenMissing)
                m_problem = what + "no cert9.db in the folder";
            return;
        }
        if (::access(file.c_str(), R_OK) != 0) {
            m_problem = what + "cert9.db cannot be read";
            return;
        }
    }

    m_stamp = FilesStamp(folder);
    m_revocation = ReadRevocationCheck();
    const auto snapshot = s_snapshots.find(location);
    if (snapshot != s_snapshots.end() && snapshot->second.stamp == m_stamp &&
        snapshot->second.revocation == m_revocation && Seconds() - snapshot->second.taken < kSnapshotSeconds) {
        m_entries = snapshot->second.entries;
        m_userCount = snapshot->second.userCount;
        Index();
        m_listed = true;
        m_fromSnapshot = true;
        return;
    }
    OpenNss();
}

void NssDatabase::OpenNss()
{
    const std::string what = "cannot open certificate database " + m_spec + ": ";
    // When someone else in the process runs NSS already, our database comes as further slots, and
    // only those are ours to list.
    m_sharedNss = NSS_IsInitialized();
    const std::vector<PK11SlotInfo*> before = m_sharedNss ? LoadedSlots() : std::vector<PK11SlotInfo*>();
    NSSInitParameters parameters{};
    parameters.length = sizeof parameters;
    m_context = NSS_InitContext(m_spec.c_str(), "", "", "", &parameters, NSS_INIT_READONLY);
    if (!m_context) {
        const PRErrorCode code = PORT_GetError();
        bool sqlType = true;
        const std::filesystem::path folder = FolderOf(m_spec, sqlType);
        std::string cause = NssError(code);
        if (code == SEC_ERROR_BAD_DATABASE) {
            const std::string holder = LockHolder(folder);
            cause = !holder.empty() ? holder
                                    : "the files in " + folder.string() +
                                          " are damaged or are not a certificate database (" + cause + ")";
        }
        m_problem = what + cause;
        return;
    }
    // E-mail chains may end at NSS's built-in roots, which a database need not list.
    if (!SECMOD_HasRootCerts()) {
        char spec_[] = "name=\"Root Certs\" library=\"libnssckbi.so\"";
        if (SECMODModule* roots = SECMOD_LoadUserModule(spec_, nullptr, PR_FALSE))
            SECMOD_DestroyModule(roots);
    }
    for (PK11SlotInfo* s : LoadedSlots())
        if (std::find(before.begin(), before.end(), s) == before.end())
            m_slots.push_back(PK11_ReferenceSlot(s));
}

NssDatabase::~NssDatabase()
{
    std::lock_guard lock(s_mutex);
    Release();
}

void NssDatabase::Release()
{
    if (m_listed && m_problem.empty()) {
        Snapshot& kept = s_snapshots[m_spec];
        kept.stamp = m_stamp;
        kept.revocation = m_revocation;
        kept.taken = Seconds();
        kept.userCount = m_userCount;
        kept.entries = m_entries;
        for (Entry& entry : kept.entries)
            entry.cert = nullptr, entry.slot = nullptr;
    }
    // NSS refuses to shut down (and stays unusable) while a certificate or slot is referenced.
    for (Entry& entry : m_entries)
        CERT_DestroyCertificate(entry.cert);
    for (auto& [name, issuer] : m_issuers)
        CERT_DestroyCertificate(issuer);
    m_issuers.clear();
    m_judge.reset();
    m_entries.clear();
    m_index.clear();
    for (PK11SlotInfo* s : m_slots)
        PK11_FreeSlot(s);
    m_slots.clear();
    if (m_context && NSS_ShutdownContext(m_context) != SECSuccess)
        OutputDebugStringA(("digital-ID store: NSS did not shut down: " + NssError(PORT_GetError()) + "\n").c_str());
    m_context = nullptr;
}

namespace {

// The CKA_IDs of the keys that make a slot's certificates user certificates, as NSS itself decides:
// private keys where they can be seen without logging in, else the public keys a token shows.
// One search per slot: asking per certificate reads every other certificate of its issuer.
std::set<std::string> KeyIds(PK11SlotInfo* slot)
{
    std::set<std::string> ids;
    const bool loggedIn = !PK11_NeedLogin(slot) || PK11_IsLoggedIn(slot, nullptr);
    PK11GenericObject* keys = PK11_FindGenericObjects(slot, loggedIn ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY);
    for (PK11GenericObject* key = keys; key; key = PK11_GetNextGenericObject(key)) {
        SECItem id{};
        if (PK11_ReadRawAttribute(PK11_TypeGeneric, key, CKA_ID, &id) != SECSuccess)
            continue;
        if (id.len > 0)
            ids.emplace(reinterpret_cast<const char*>(id.data), id.len);
        SECITEM_FreeItem(&id, PR_FALSE);
    }
    if (keys)
        PK11_DestroyGenericObjects(keys);
    return ids;
}

// Whether NSS itself lists this slot's certificates. A token that a database brings into an NSS
// that someone else started can show objects that NSS neither lists, verifies nor signs with
// (`shared`: then NSS's own, slower listing decides; that case is rare).
bool NssListsSlot(PK11SlotInfo* slot, bool shared)
{
    if (!shared)
        return true;
    CERTCertList* list = PK11_ListCertsInSlot(slot);
    const bool listed = list && !CERT_LIST_EMPTY(list);
    if (list)
        CERT_DestroyCertList(list);
    return listed;
}

// What ChainJudge needs of a slot besides its certificates: its trust objects' e-mail trust and
// its revocation lists, one search each.
void GatherTrustAndCrls(PK11SlotInfo* slot, ChainJudge& judge)
{
    const bool builtIn = PK11_HasRootCerts(slot);
    if (PK11GenericObject* trusts = PK11_FindGenericObjects(slot, CKO_NSS_TRUST)) {
        for (PK11GenericObject* object = trusts; object; object = PK11_GetNextGenericObject(object)) {
            PLArenaPool* arena = PORT_NewArena(1024);
            if (!arena)
                break;
            CK_ATTRIBUTE attributes[] = {{CKA_CERT_SHA1_HASH, nullptr, 0}, {CKA_TRUST_EMAIL_PROTECTION, nullptr, 0}};
            if (PK11_ReadRawAttributes(arena, PK11_TypeGeneric, object, attributes, 2) == SECSuccess &&
                attributes[1].ulValueLen == sizeof(CK_TRUST))
                judge.AddTrust(std::string(static_cast<const char*>(attributes[0].pValue), attributes[0].ulValueLen),
                               *static_cast<const CK_TRUST*>(attributes[1].pValue), builtIn);
            PORT_FreeArena(arena, PR_FALSE);
        }
        PK11_DestroyGenericObjects(trusts);
    }
    if (PK11GenericObject* crls = PK11_FindGenericObjects(slot, CKO_NSS_CRL)) {
        for (PK11GenericObject* object = crls; object; object = PK11_GetNextGenericObject(object)) {
            SECItem value{};
            if (PK11_ReadRawAttribute(PK11_TypeGeneric, object, CKA_VALUE, &value) != SECSuccess)
                continue;
            judge.AddCrl(value.data, value.len);
            SECITEM_FreeItem(&value, PR_FALSE);
        }
        PK11_DestroyGenericObjects(crls);
    }
}

}  // namespace

void NssDatabase::List()
{
    if (m_listed || !m_context)
        return;
    m_listed = true;
    m_askedNss = 0;
    m_enumerated = m_judgedAll = false;
    m_judge = std::make_unique<ChainJudge>();
    m_cache = OcspCache();
    m_judge->SetRevocation(m_revocation != RevocationCheck::kOff, &m_cache);
    std::vector<Entry> user, other;
    for (PK11SlotInfo* s : m_slots) {
        // The certificates' values in one search, decoded without the database: making NSS's own
        // certificate objects looks each one's trust up by issuer and serial, which the database
        // does not index (a CA's IDs then cost n^2).
        if (!NssListsSlot(s, m_sharedNss))
            continue;
        PK11GenericObject* certs = PK11_FindGenericObjects(s, CKO_CERTIFICATE);
        if (!certs)
            continue;
        const std::set<std::string> keyIds = KeyIds(s);
        GatherTrustAndCrls(s, *m_judge);
        for (PK11GenericObject* object = certs; object; object = PK11_GetNextGenericObject(object)) {
            PLArenaPool* arena = PORT_NewArena(4096);
            if (!arena)
                break;
            CK_ATTRIBUTE attributes[] = {{CKA_VALUE, nullptr, 0}, {CKA_ID, nullptr, 0}};
            CERTCertificate* cert = nullptr;
            if (PK11_ReadRawAttributes(arena, PK11_TypeGeneric, object, attributes, 2) == SECSuccess) {
                SECItem der{siBuffer, static_cast<unsigned char*>(attributes[0].pValue),
                            static_cast<unsigned int>(attributes[0].ulValueLen)};
                if (der.len > 0)
                    cert = __CERT_DecodeDERCertificate(&der, PR_TRUE, nullptr);
            }
            if (!cert) {
                PORT_FreeArena(arena, PR_FALSE);
                continue;  // not an X.509 certificate
            }
            Entry entry;
            entry.user =
                attributes[1].ulValueLen > 0 &&
                keyIds.count(std::string(static_cast<const char*>(attributes[1].pValue), attributes[1].ulValueLen)) > 0;
            PORT_FreeArena(arena, PR_FALSE);
            entry.id.subject = NameText(cert->subject, cert->derSubject);
            entry.id.issuer = NameText(cert->issuer, cert->derIssuer);
            entry.id.serialNumber = SerialText(cert->serialNumber);
            PRTime notBefore = 0, notAfter = 0;
            if (CERT_GetCertTimes(cert, &notBefore, &notAfter) == SECSuccess) {
                PRExplodedTime expiry{};
                PR_ExplodeTime(notAfter, PR_GMTParameters, &expiry);
                entry.id.year = expiry.tm_year;
                entry.id.month = expiry.tm_month + 1;
                entry.id.day = expiry.tm_mday;
            }
            // Only an ID is ever judged; the others are kept for their texts, and may issue.
            if (!entry.user || CERT_IsCACert(cert, nullptr))
                m_judge->AddCertificate(cert->derCert.data, cert->derCert.len, cert->derSubject.data,
                                        cert->derSubject.len);
            entry.slot = s;
            if (entry.user)
                entry.cert = cert;
            else
                CERT_DestroyCertificate(cert);
            (entry.user ? user : other).push_back(std::move(entry));
        }
        PK11_DestroyGenericObjects(certs);
    }
    const auto order = [](const Entry& a, const Entry& b) {
        if (a.id.subject != b.id.subject)
            return a.id.subject < b.id.subject;
        if (a.id.issuer != b.id.issuer)
            return a.id.issuer < b.id.issuer;
        return a.id.serialNumber < b.id.serialNumber;
    };
    std::stable_sort(user.begin(), user.end(), order);
    m_userCount = user.size();
    m_entries = std::move(user);
    m_entries.insert(m_entries.end(), std::make_move_iterator(other.begin()), std::make_move_iterator(other.end()));
    Index();
}

void NssDatabase::Index()
{
    m_index.clear();
    m_index.reserve(m_entries.size());
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const DigitalId& id = m_entries[i].id;
        m_index.try_emplace(Key{id.subject, id.issuer, id.serialNumber}, i);
    }
}

std::vector<DigitalId> NssDatabase::Ids()
{
    std::lock_guard lock(s_mutex);
    List();
    m_enumerated = true;
    std::vector<DigitalId> ids;
    ids.reserve(m_userCount);
    for (size_t i = 0; i < m_userCount; ++i) {
        const DigitalId& id = m_entries[i].id;
        // Equal texts sort together; the first stands for them all.
        if (!ids.empty() && ids.back().subject == id.subject && ids.back().issuer == id.issuer &&
            ids.back().serialNumber == id.serialNumber)
            continue;
        ids.push_back(id);
    }
    return ids;
}

const NssDatabase::Entry* NssDatabase::Find(const std::u16string& subject, const std::u16string& issuer,
                                            const std::u16string& serialNumber)
{
    List();
    const auto found = m_index.find(Key{subject, issuer, serialNumber});
    if (found == m_index.end())
        return nullptr;
    if (m_entries[found->second].verdict < 0 && m_fromSnapshot) {
        // An ID the last store did not judge: this one needs NSS after all.
        m_fromSnapshot = false;
        m_listed = false;
        m_entries.clear();
        m_index.clear();
        OpenNss();
        if (!m_problem.empty())
            return nullptr;
        List();
        const auto again = m_index.find(Key{subject, issuer, serialNumber});
        return again == m_index.end() ? nullptr : &m_entries[again->second];
    }
    return &m_entries[found->second];
}

int32_t NssDatabase::Check(const std::u16string& subject, const std::u16string& issuer,
                           const std::u16string& serialNumber)
{
    std::lock_guard lock(s_mutex);
    const Entry* entry = Find(subject, issuer, serialNumber);
    if (!entry)
        return m_problem.empty() ? kReasonUnknown : kReasonInvalid;
    return Check(size_t(entry - m_entries.data()));
}

CERTCertificate* NssDatabase::Certificate(const std::u16string& subject, const std::u16string& issuer,
                                          const std::u16string& serialNumber)
{
    std::lock_guard lock(s_mutex);
    // A certificate is wanted: a listing from a snapshot holds none.
    if (!Reopen())
        return nullptr;
    const Entry* entry = Find(subject, issuer, serialNumber);
    if (!entry || !entry->cert || !entry->user)
        return nullptr;
    // NSS's own certificate, which knows its slot and so where its key lives.
    return PK11_FindCertFromDERCertItem(entry->slot, &entry->cert->derCert, nullptr);
}

bool NssDatabase::Reopen()
{
    if (m_fromSnapshot) {
        m_fromSnapshot = false;
        m_listed = false;
        m_entries.clear();
        m_index.clear();
        OpenNss();
    }
    return m_problem.empty() && m_context;
}

bool NssDatabase::RequireNss()
{
    std::lock_guard lock(s_mutex);
    return Reopen();
}

std::u16string NssDatabase::SubjectText(CERTCertificate* cert)
{
    return NameText(cert->subject, cert->derSubject);
}
std::u16string NssDatabase::IssuerText(CERTCertificate* cert)
{
    return NameText(cert->issuer, cert->derIssuer);
}
std::u16string NssDatabase::SerialNumberText(CERTCertificate* cert)
{
    return SerialText(cert->serialNumber);
}

std::string NssDatabase::ConfiguredSpec(bool& isDefault)
{
    isDefault = false;
    if (const std::optional<std::u16string> configured = vncomp::ComponentsText(u"CertificateDatabase")) {
        const std::u16string& location = *configured;
        if (location.empty())
            return {};
        const int n =
            WideCharToMultiByte(CP_UTF8, 0, location.data(), int(location.size()), nullptr, 0, nullptr, nullptr);
        std::string out(size_t(n > 0 ? n : 0), '\0');
        if (n > 0)
            WideCharToMultiByte(CP_UTF8, 0, location.data(), int(location.size()), out.data(), n, nullptr, nullptr);
        return out;
    }
    // The user's shared database, where the desktop's programs keep their IDs.
    const char* home = std::getenv("HOME");
    isDefault = true;
    return std::string("sql:") + (home ? home : "") + "/.pki/nssdb";
}

int32_t NssDatabase::Check(size_t index)
{
    Entry& entry = m_entries[index];
    // A listing is followed by a check of every ID it gave: all of them at once.
    if (entry.verdict < 0 && m_enumerated && !m_judgedAll)
        JudgeAll();
    if (entry.verdict < 0)
        entry.verdict = Judge(entry);
    return entry.verdict;
}

void NssDatabase::JudgeAll()
{
    m_judgedAll = true;
    // NSS started by someone else may chain through certificates of databases that are not ours:
    // then only NSS itself knows.
    if (!m_judge || m_sharedNss)
        return;
    std::vector<CERTCertificate*> certs;
    std::vector<size_t> which;
    for (size_t i = 0; i < m_userCount; ++i)
        if (m_entries[i].verdict < 0 && m_entries[i].cert) {
            certs.push_back(m_entries[i].cert);
            which.push_back(i);
        }
    const int64_t now = int64_t(std::time(nullptr));
    const std::vector<int32_t> verdicts = m_judge->JudgeAll(certs, now);
    for (size_t k = 0; k < which.size(); ++k)
        m_entries[which[k]].verdict = Settle(m_entries[which[k]], verdicts[k], now);
}

int32_t NssDatabase::Judge(Entry& entry)
{
    if (!entry.user)
        return kReasonNoPrivateKey;
    const int64_t now = int64_t(std::time(nullptr));
    return Settle(entry, m_judge && !m_sharedNss ? m_judge->Judge(entry.cert, now) : ChainJudge::kAskNss, now);
}

int32_t NssDatabase::Settle(Entry& entry, int32_t verdict, int64_t now)
{
    if (verdict != ChainJudge::kAskNss)
        return verdict;
    ++m_askedNss;
    HoldIssuers(entry.cert);
    verdict = JudgeAt(entry.cert, PRTime(now) * PR_USEC_PER_SEC);
    if (verdict == kReasonUsable && m_judge && m_judge->RevokedByCachedAnswer(entry.cert, now))
        verdict = kReasonRevokedOcsp;
    return verdict;
}

void NssDatabase::HoldIssuers(CERTCertificate* cert)
{
    // NSS forgets a CA when its last reference goes, and finding it again looks its trust up by
    // issuer and serial, which reads every certificate it issued. Held, the CAs are found in NSS's
    // cache while each ID's chain is built.
    for (int depth = 0; cert && depth < 8 && !cert->isRoot; ++depth) {
        const std::string name(reinterpret_cast<const char*>(cert->derIssuer.data), cert->derIssuer.len);
        const auto held = m_issuers.find(name);
        if (held != m_issuers.end())
            return;  // its own issuers are held with it
        CERTCertificate* issuer = CERT_FindCertByName(CERT_GetDefaultCertDB(), &cert->derIssuer);
        m_issuers.emplace(name, issuer);
        cert = issuer;
    }
}

int32_t NssDatabase::JudgeAt(CERTCertificate* cert, PRTime when)
{
    const int32_t times = ChainJudge::TimesVerdict(cert, when);
    if (times != kReasonUsable)
        return times;

    if (CERT_VerifyCertificate(CERT_GetDefaultCertDB(), cert, PR_TRUE, certificateUsageEmailSigner, when, nullptr,
                               nullptr, nullptr) == SECSuccess)
        return kReasonUsable;
    switch (PORT_GetError()) {
    case SEC_ERROR_EXPIRED_CERTIFICATE:
        return kReasonExpired;
    case SEC_ERROR_INADEQUATE_KEY_USAGE:
    case SEC_ERROR_INADEQUATE_CERT_TYPE:
        return kReasonKeyUsage;
    case SEC_ERROR_UNKNOWN_ISSUER:
    case SEC_ERROR_UNTRUSTED_ISSUER:
    case SEC_ERROR_UNTRUSTED_CERT:
    case SEC_ERROR_CA_CERT_INVALID:
    case SEC_ERROR_PATH_LEN_CONSTRAINT_INVALID:
        return kReasonUntrustedIssuer;
    case SEC_ERROR_EXPIRED_ISSUER_CERTIFICATE:
        return kReasonIssuerNotValid;
    case SEC_ERROR_REVOKED_CERTIFICATE:
    case SEC_ERROR_REVOKED_CERTIFICATE_CRL:
    case SEC_ERROR_REVOKED_CERTIFICATE_OCSP:
    case SEC_ERROR_REVOKED_KEY:
        return kReasonRevoked;
    default:
        return kReasonInvalid;
    }
}

}  // namespace vnnss
