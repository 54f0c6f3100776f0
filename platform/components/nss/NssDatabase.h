// One NSS certificate database opened read-only, shared by the store objects that name it. NSS is
// shut down with the last of them, after every certificate and slot reference has been let go.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

typedef struct CERTCertificateStr CERTCertificate;
typedef struct PK11SlotInfoStr PK11SlotInfo;
typedef struct NSSInitContextStr NSSInitContext;
#include <prtime.h>  // PRTime

#include "ChainJudge.h"
#include "OcspCache.h"
#include "RevocationSettings.h"

namespace vnnss {

struct DigitalId {
    std::u16string subject;
    std::u16string issuer;
    std::u16string serialNumber;
    int32_t year = 0, month = 0, day = 0;  // expiry, UTC
};

class NssDatabase {
public:
    // The open database for `location` (NSS's "sql:/folder" form). `quietWhenMissing`: a folder without
    // a database gives no IDs and no message (the user's default database need not exist).
    static std::shared_ptr<NssDatabase> Open(const std::string& location, bool quietWhenMissing);
    ~NssDatabase();
    NssDatabase(const NssDatabase&) = delete;
    NssDatabase& operator=(const NssDatabase&) = delete;

    // Empty when the database is usable; otherwise the message that every call reports.
    const std::string& Problem() const { return m_problem; }

    // The user certificates, sorted by subject, issuer and serial number; one per three texts.
    std::vector<DigitalId> Ids();
    // A reason code (DigitalIdReason.h); kReasonUsable when the ID may sign.
    int32_t Check(const std::u16string& subject, const std::u16string& issuer, const std::u16string& serialNumber);
    // The user certificate that Check judges for these three texts, with a reference of the caller's
    // (CERT_DestroyCertificate it before the database goes); null when there is none.
    CERTCertificate* Certificate(const std::u16string& subject, const std::u16string& issuer,
                                 const std::u16string& serialNumber);

    // How many judgements of this listing went to NSS's own check (the rare cases ChainJudge leaves to it).
    size_t AskedNss() const { return m_askedNss; }

    // NSS itself up on this database (a listing from a snapshot has not opened it); false: Problem() says why.
    bool RequireNss();

    // The database the settings name: CertificateDatabase of Software\VnHost\Components (HKCU, then
    // HKLM; REG_EXPAND_SZ expanded), else the user's sql:$HOME/.pki/nssdb (isDefault set).
    static std::string ConfiguredSpec(bool& isDefault);
    // The store's rules for an e-mail signer at a given time, on any certificate NSS knows (a
    // signature's own included), by NSS's own verification: a reason code, kReasonUsable when it
    // may sign. It looks the chain and trust up in the database, per certificate.
    static int32_t JudgeAt(CERTCertificate* cert, PRTime when);
    // Texts as the store lists them: the common name (else RFC 2253), the serial number as openssl prints it.
    static std::u16string SubjectText(CERTCertificate* cert);
    static std::u16string IssuerText(CERTCertificate* cert);
    static std::u16string SerialNumberText(CERTCertificate* cert);

private:
    struct Key {
        std::u16string subject, issuer, serialNumber;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const noexcept;
    };
    struct Entry {
        DigitalId id;
        CERTCertificate* cert = nullptr;  // user certificates only: decoded apart from the database
        PK11SlotInfo* slot = nullptr;     // one of m_slots
        bool user = false;
        int32_t verdict = -1;  // not judged yet
    };

    // What a released database found, for the next store within a few seconds.
    struct Snapshot {
        std::vector<long long> stamp;
        RevocationCheck revocation = RevocationCheck::kSoft;
        double taken = 0;
        size_t userCount = 0;
        std::vector<Entry> entries;  // without certificates
    };
    static inline std::map<std::string, Snapshot> s_snapshots;

    NssDatabase() = default;
    void Load(const std::string& location, bool quietWhenMissing);
    void OpenNss();
    void List();
    void Index();
    // The entry for three texts, with NSS open (reopened when the listing came from a snapshot).
    const Entry* Find(const std::u16string& subject, const std::u16string& issuer, const std::u16string& serialNumber);
    int32_t Check(size_t index);
    int32_t Judge(Entry& entry);
    void JudgeAll();
    // ChainJudge's verdict, or NSS's own where it asks for it (kAskNss).
    int32_t Settle(Entry& entry, int32_t verdict, int64_t now);
    void HoldIssuers(CERTCertificate* cert);
    void Release();
    bool Reopen();

    std::string m_spec;
    std::string m_problem;
    std::vector<long long> m_stamp;  // the database files when opened
    bool m_fromSnapshot = false;     // listed from the last store's findings, NSS not opened
    NSSInitContext* m_context = nullptr;
    std::vector<PK11SlotInfo*> m_slots;  // the slots this database brought
    bool m_sharedNss = false;            // NSS was up already, started by someone else
    bool m_listed = false;
    std::vector<Entry> m_entries;                      // user certificates first, each group sorted
    size_t m_userCount = 0;                            // entries [0, m_userCount) are user certificates
    std::unordered_map<Key, size_t, KeyHash> m_index;  // three texts -> first entry giving them
    // DER name -> a CA of that subject (null: none), held while judging
    std::unordered_map<std::string, CERTCertificate*> m_issuers;
    RevocationCheck m_revocation = RevocationCheck::kSoft;  // read when the database is opened
    OcspCache m_cache;
    std::unique_ptr<ChainJudge> m_judge;  // what List gathered for judging
    size_t m_askedNss = 0;
    bool m_enumerated = false;  // Ids() gave this listing out
    bool m_judgedAll = false;
};

}  // namespace vnnss
