// The digital-ID store on NSS, on the databases that make-test-nssdb.sh made for this build (copied
// per test): what it lists, how it judges each kind of ID, a token's ID, and a bad database.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <cert.h>
#include <certdb.h>
#include <nss.h>
#include <pk11pub.h>
#include <prerror.h>
#include <secerr.h>

#include <openssl/pem.h>

#include <DigitalIdReason.h>
#include <NssDatabase.h>
#include <OcspCache.h>
#include <TimeServerVerdict.h>
#include "ComponentCalls.h"
#include "ComponentsFixture.h"

namespace fs = std::filesystem;

namespace {

// Runs the digital-ID store against real NSS databases, mostly through the interface that
// CreateStore returns and once through vnnss::NssDatabase itself. A test copies a fixture, writes
// its "sql:" path to the registry, creates a store and compares what List and Check return with
// fixed texts, openssl's reading or NSS's own verdict. Registry values and environment variables
// must be in place before the store that should see them is created. NSS and the environment
// belong to the whole process, so a test has to release its stores before TearDown looks whether
// NSS is down.
const char16_t kKey[] = u"Software\\VnHost\\Components";

// One listed ID as plain values, which stay valid after IdList::Free. List fills the three strings
// by position, so their order here matters.
struct Listed {
    std::string subject, issuer, serial;
    int year = 0, month = 0, day = 0;
};

// Gives a test its own HOME and a registered store component. Locals of a test body are destroyed
// before TearDown runs, so a store held in a Ref there is gone in time for the NSS check.
class NssStoreTest : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        // The default database lives under HOME: never the user's.
        if (const char* home = std::getenv("HOME")) m_home = home;
        fs::create_directories(TempDir() / "home");
        setenv("HOME", (TempDir() / "home").c_str(), 1);
        // A fatal failure here skips the test body, but TearDown still runs and puts HOME back.
        ASSERT_EQ(CallExport("VnNssDigitalIdStore.dll", "DllRegisterServer"), S_OK);
    }
    void TearDown() override {
        // EXPECT and not ASSERT: the environment below must be restored even when NSS was left
        // running.
        EXPECT_FALSE(NSS_IsInitialized()) << "NSS is still up after the last store went";
        // An empty m_home means that SetUp found no value to save, so the variable is removed
        // again.
        if (m_home.empty())
            unsetenv("HOME");
        else
            setenv("HOME", m_home.c_str(), 1);
        // Only TokenFixture sets this; unsetting a variable that does not exist does no harm.
        unsetenv("SOFTHSM2_CONF");
        ComponentsTest::TearDown();
    }

    // A private copy of one of the build's fixture databases ("db" or "token").
    fs::path Fixture(const char* name) {
        // The copy keeps the fixture's name, so one test can copy a given fixture only once:
        // fs::copy throws when a target file already exists.
        const fs::path copy = TempDir() / name;
        fs::copy(fs::path(VN_NSS_FIXTURE_DIR) / name, copy, fs::copy_options::recursive);
        return copy;
    }
    // "sql:" selects NSS's SQLite format, the one with cert9.db and key4.db. Only stores created
    // after this call see the new value.
    void UseDatabase(const fs::path& folder, HKEY root = HKEY_CURRENT_USER) {
        SetRegString(root, kKey, u"CertificateDatabase", U16("sql:" + folder.string()));
    }
    // The token fixture with a SoftHSM2 configuration of this test's own.
    fs::path TokenFixture() {
        const fs::path db = Fixture("token");
        // The token directory lies inside the copy, so whatever SoftHSM2 writes there stays within
        // this test.
        const fs::path conf = WriteFile("softhsm2.conf", "directories.tokendir = " + (db / "tokens").string() +
                                                             "\nobjectstore.backend = file\nlog.level = ERROR\n");
        // SoftHSM2 finds its configuration through this variable, so it has to be set before a
        // store opens the database and NSS loads the token's module.
        setenv("SOFTHSM2_CONF", conf.c_str(), 1);
        return db;
    }

    // Fetches the listing, copies it into plain values and frees the fetched arrays. `expected` is
    // the HRESULT that the fetch must give; tests that pass E_FAIL also require the returned list
    // to be empty.
    static std::vector<Listed> List(IDigitalIdStore* store, HRESULT expected = S_OK) {
        IdList ids;
        EXPECT_EQ(ids.Fetch(store), expected);
        std::vector<Listed> out;
        for (int32_t k = 0; k < ids.count; ++k) {
            Listed id{Narrow(ids.subjects[k]), Narrow(ids.issuers[k]), Narrow(ids.serials[k])};
            id.year = Get(ids.dates[k], &IDigitalIdDate::GetYear);
            id.month = Get(ids.dates[k], &IDigitalIdDate::GetMonth);
            id.day = Get(ids.dates[k], &IDigitalIdDate::GetDay);
            out.push_back(id);
        }
        // Freed only now, because the loop above still reads the strings and date objects.
        ids.Free();
        return out;
    }

    // usable and reason of one ID; HRESULT in `hr`.
    static std::pair<int32_t, int32_t> Check(IDigitalIdStore* store, const std::string& subject,
                                             const std::string& issuer, const std::string& serial,
                                             HRESULT* hr = nullptr) {
        BSTR s = SysAllocString(U16(subject).c_str()), i = SysAllocString(U16(issuer).c_str()),
             n = SysAllocString(U16(serial).c_str());
        // -1 is neither 0 nor 1, so a `usable` that the call did not write shows up in the
        // comparison.
        int32_t usable = -1, reason = -1;
        const HRESULT result = store->CheckDigitalId(s, i, n, &usable, &reason);
        if (hr) *hr = result;
        // Input BSTRs stay the caller's, whatever the call returned.
        SysFreeString(s);
        SysFreeString(i);
        SysFreeString(n);
        return {usable, reason};
    }

    // Joins the list into one text with a line per ID, so that a single comparison covers content,
    // order and number and a failure shows the whole list.
    static std::string Names(const std::vector<Listed>& ids) {
        std::string out;
        for (const Listed& id : ids) out += id.subject + "|" + id.issuer + "|" + id.serial + "\n";
        return out;
    }

private:
    std::string m_home;
};

// The expiry as openssl reads it from the certificate, "YYYY-M-D" (UTC).
std::string OpensslExpiry(const fs::path& db, const std::string& nickname) {
    // certutil prints the certificate as PEM and openssl turns its end date into a line such as
    // "notAfter=2031-05-07 12:00:00Z". Reading it with %d drops leading zeros, which gives
    // "2031-5-7", the same form the test builds from the listed numbers.
    const std::string command = "certutil -L -d sql:" + db.string() + " -n '" + nickname +
                                "' -a | openssl x509 -noout -enddate -dateopt iso_8601";
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) text += buffer;
        pclose(pipe);
    }
    int y = 0, m = 0, d = 0;
    // The raw text goes into the result, so a failed command shows up in the comparison instead of
    // passing as a date.
    if (std::sscanf(text.c_str(), "notAfter=%d-%d-%d", &y, &m, &d) != 3) return "unreadable: " + text;
    return std::to_string(y) + "-" + std::to_string(m) + "-" + std::to_string(d);
}

TEST_F(NssStoreTest, ListsUserCertificatesSortedWithTheirTexts) {
    const fs::path db = Fixture("db");
    UseDatabase(db);
    Ref<IDigitalIdStore> store = CreateStore();
    // This first listing is also the measure for the second store further down.
    const std::vector<Listed> ids = List(store.get());
    // No CA and no certificate without its key; common names, else the RFC 2253 name; serials as
    // openssl prints them (128 -> 80, 35329 -> 8A01); equal subjects ordered by serial.
    EXPECT_EQ(Names(ids),
              "Ada Signer|VnSecOpt Demo CA|1001\n"
              "Bob Expired|VnSecOpt Demo CA|1002\n"
              "Carol NoSign|VnSecOpt Demo CA|1003\n"
              "Dave Future|VnSecOpt Test CA|0B\n"
              "Frank Untrusted|VnSecOpt Other CA|0D\n"
              "Gina Twin|VnSecOpt Test CA|80\n"
              "Gina Twin|VnSecOpt Test CA|8A01\n"
              "Ivy ServerOnly|VnSecOpt Test CA|11\n"
              "OU=No Common Name,O=VnSecOpt Test,C=DE|VnSecOpt Test CA|0F\n");
    // Fatal, because ids[0] is read next; Ada sorts first.
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(std::to_string(ids[0].year) + "-" + std::to_string(ids[0].month) + "-" + std::to_string(ids[0].day),
              OpensslExpiry(db, "Ada Signer"));

    // NSS stays up while any store lives, and goes with the last one.
    Ref<IDigitalIdStore> second = CreateStore();
    EXPECT_EQ(List(second.get()).size(), ids.size());
    store.Reset();
    EXPECT_TRUE(NSS_IsInitialized());
    // The remaining store must still be able to judge an ID, not merely keep NSS initialized.
    EXPECT_EQ(Check(second.get(), "Ada Signer", "VnSecOpt Demo CA", "1001").first, 1);
    second.Reset();
    EXPECT_FALSE(NSS_IsInitialized());
}

// Replaces the files under an unchanged path, so a list kept by path alone would be caught here.
TEST_F(NssStoreTest, NextStoreSeesAChangedDatabase) {
    const fs::path db = Fixture("db");
    UseDatabase(db);
    // The temporary store dies at the end of this statement, so no store is open while the files
    // are replaced.
    EXPECT_EQ(List(CreateStore().get()).size(), 9u);
    // Another database's files in its place: the next store must not reuse the last one's list.
    const fs::path other = TempDir() / "other";
    fs::create_directories(other);
    // Only certificates and keys are exchanged. NSS keeps its module list in pkcs11.txt, which
    // stays the old one, so the token's Tina does not appear and three IDs remain instead of four.
    for (const char* name : {"cert9.db", "key4.db"}) {
        fs::copy_file(fs::path(VN_NSS_FIXTURE_DIR) / "token" / name, other / name);
        // The rename puts a complete new file in place of the old one instead of rewriting the old
        // one's content.
        fs::rename(other / name, db / name);
    }
    Ref<IDigitalIdStore> store = CreateStore();
    EXPECT_EQ(List(store.get()).size(), 3u);
    // Gina was in the replaced database; her being unknown shows that Check has dropped the old
    // content too, not just the listing.
    EXPECT_EQ(Check(store.get(), "Gina Twin", "VnSecOpt Test CA", "80").second, int32_t(vnnss::kReasonUnknown));
}

TEST_F(NssStoreTest, JudgesEachKindOfId) {
    UseDatabase(Fixture("db"));
    Ref<IDigitalIdStore> store = CreateStore();
    // Subject, issuer and serial must match together: Ada with Bob's serial 1002 is unknown. Erin
    // is absent from the listing for want of a key, yet Check still finds her certificate and says
    // so instead of calling her unknown.
    const struct {
        const char *subject, *issuer, *serial;
        int32_t usable, reason;
    } cases[] = {
        {"Ada Signer", "VnSecOpt Demo CA", "1001", 1, vnnss::kReasonUsable},
        {"Bob Expired", "VnSecOpt Demo CA", "1002", 0, vnnss::kReasonExpired},
        {"Carol NoSign", "VnSecOpt Demo CA", "1003", 0, vnnss::kReasonKeyUsage},
        {"Dave Future", "VnSecOpt Test CA", "0B", 0, vnnss::kReasonNotYetValid},
        {"Erin NoKey", "VnSecOpt Test CA", "0C", 0, vnnss::kReasonNoPrivateKey},
        {"Frank Untrusted", "VnSecOpt Other CA", "0D", 0, vnnss::kReasonUntrustedIssuer},
        {"Gina Twin", "VnSecOpt Test CA", "80", 1, vnnss::kReasonUsable},
        {"Gina Twin", "VnSecOpt Test CA", "8A01", 1, vnnss::kReasonUsable},
        {"OU=No Common Name,O=VnSecOpt Test,C=DE", "VnSecOpt Test CA", "0F", 1, vnnss::kReasonUsable},
        {"Ivy ServerOnly", "VnSecOpt Test CA", "11", 0, vnnss::kReasonKeyUsage},  // extended key usage
        {"Ada Signer", "VnSecOpt Demo CA", "1002", 0, vnnss::kReasonUnknown},
        {"VnSecOpt Demo CA", "VnSecOpt Demo CA", "", 0, vnnss::kReasonUnknown},
    };
    for (const auto& c : cases) {
        HRESULT hr = E_UNEXPECTED;
        const auto [usable, reason] = Check(store.get(), c.subject, c.issuer, c.serial, &hr);
        // An unusable or unknown ID is still a successful call; the verdict is in the two outputs,
        // not in the HRESULT.
        EXPECT_EQ(hr, S_OK) << c.subject << " " << c.serial;
        EXPECT_EQ(usable, c.usable) << c.subject << " " << c.serial;
        EXPECT_EQ(reason, c.reason) << c.subject << " " << c.serial << ": " << vnnss::DigitalIdReasonText(reason);
    }
}

TEST_F(NssStoreTest, RevocationListInTheDatabaseKeepsARevokedIdOff) {
    // The CA, its index and its CRL are `openssl ca`'s; the CRL went in with `crlutil -I`.
    UseDatabase(Fixture("revocation"));
    Ref<IDigitalIdStore> store = CreateStore();
    // The cast gives both pairs the same type, so one comparison covers usable and reason.
    EXPECT_EQ(Check(store.get(), "Greg Good", "VnSecOpt Revoking CA", "1000"), std::make_pair(1, int32_t(vnnss::kReasonUsable)));
    EXPECT_EQ(Check(store.get(), "Rita Revoked", "VnSecOpt Revoking CA", "1001"),
              std::make_pair(0, int32_t(vnnss::kReasonRevoked)));
    // Revoked after that CRL was made: nothing local knows it yet.
    EXPECT_EQ(Check(store.get(), "Olga Later", "VnSecOpt Revoking CA", "1002").first, 1);
}

// What NSS's own CERT_VerifyCertificateNow says of a certificate, in the store's reason codes.
int32_t NssReference(CERTCertificate* cert) {
    // Asked first, because the verification below judges the certificate and its chain and says
    // nothing about a missing private key.
    if (!CERT_IsUserCert(cert)) return vnnss::kReasonNoPrivateKey;
    if (CERT_VerifyCertificateNow(CERT_GetDefaultCertDB(), cert, PR_TRUE, certificateUsageEmailSigner, nullptr,
                                  nullptr) == SECSuccess)
        return vnnss::kReasonUsable;
    // Read straight after the failed call, since a later NSS call may overwrite the thread's
    // error.
    const PRErrorCode error = PORT_GetError();
    PRTime notBefore = 0, notAfter = 0;
    CERT_GetCertTimes(cert, &notBefore, &notAfter);
    switch (error) {
    // NSS reports one error for both ends of the validity period. A start that is still ahead
    // means not yet valid; otherwise the certificate has expired.
    case SEC_ERROR_EXPIRED_CERTIFICATE: return PR_Now() < notBefore ? vnnss::kReasonNotYetValid : vnnss::kReasonExpired;
    case SEC_ERROR_INADEQUATE_KEY_USAGE:
    case SEC_ERROR_INADEQUATE_CERT_TYPE: return vnnss::kReasonKeyUsage;
    case SEC_ERROR_UNKNOWN_ISSUER:
    case SEC_ERROR_UNTRUSTED_ISSUER: return vnnss::kReasonUntrustedIssuer;
    case SEC_ERROR_EXPIRED_ISSUER_CERTIFICATE: return vnnss::kReasonIssuerNotValid;
    case SEC_ERROR_REVOKED_CERTIFICATE: return vnnss::kReasonRevoked;
    // For example, SEC_ERROR_BAD_SIGNATURE is SEC_ERROR_BASE + 10 and gives 1010, so a mismatch in
    // the test output leads back to the NSS error.
    default: return 1000 + int32_t(error - SEC_ERROR_BASE);  // shows which error it was
    }
}

TEST_F(NssStoreTest, ListingJudgesEveryCaseAsNssVerifiesIt) {
    // The listing judges on what it gathered once; NSS's own check asks the database per ID.
    // Both must agree on every kind of ID the fixtures hold, and none may be left to NSS.
    std::map<int32_t, int> seen;
    // The bulk database's 300 IDs are judged on several threads.
    for (const std::string fixture : {"db", "token", "revocation", "bulk"}) {
        // The token fixture also needs its SoftHSM2 configuration, which a plain copy would not
        // set up.
        const fs::path folder = fixture == "token" ? TokenFixture() : Fixture(fixture.c_str());
        // Opening comes before PK11_ListCerts, which needs a running NSS. The handle lives for one
        // round, so the next fixture starts with a fresh database.
        const std::shared_ptr<vnnss::NssDatabase> db = vnnss::NssDatabase::Open("sql:" + folder.string(), false);
        ASSERT_EQ(db->Problem(), "") << fixture;
        ASSERT_FALSE(db->Ids().empty()) << fixture;
        // Takes every certificate, not just those with a key, so that the missing-key verdict is
        // compared as well.
        CERTCertList* all = PK11_ListCerts(PK11CertListAll, nullptr);
        ASSERT_NE(all, nullptr);
        for (CERTCertListNode* node = CERT_LIST_HEAD(all); !CERT_LIST_END(node, all); node = CERT_LIST_NEXT(node)) {
            CERTCertificate* cert = node->cert;
            // CA certificates are not IDs: the listing leaves them out, so there is no verdict to
            // compare.
            if (CERT_IsCACert(cert, nullptr)) continue;
            const int32_t listing = db->Check(vnnss::NssDatabase::SubjectText(cert), vnnss::NssDatabase::IssuerText(cert),
                                              vnnss::NssDatabase::SerialNumberText(cert));
            const int32_t nss = NssReference(cert);
            EXPECT_EQ(listing, nss) << fixture << ": " << cert->subjectName;
            // Counted by NSS's verdict and summed over the four fixtures for the checks after the
            // loop.
            ++seen[nss];
        }
        // The list holds references to certificates, and NSS does not shut down cleanly while such
        // references exist. It has to go before `db` does at the end of the round.
        CERT_DestroyCertList(all);
        // Had the listing passed a case on to NSS, the comparison above would have set NSS against
        // itself and proved nothing.
        EXPECT_EQ(db->AskedNss(), 0u) << fixture;
    }
    EXPECT_EQ(seen[vnnss::kReasonRevoked], 3) << "Rita and the two bulk IDs on the CRL";
    // Every case of the matrix was there (the token's ID among the usable ones).
    for (int32_t reason : {vnnss::kReasonUsable, vnnss::kReasonNoPrivateKey, vnnss::kReasonExpired,
                           vnnss::kReasonNotYetValid, vnnss::kReasonKeyUsage, vnnss::kReasonUntrustedIssuer,
                           vnnss::kReasonRevoked})
        EXPECT_GT(seen[reason], 0) << vnnss::DigitalIdReasonText(reason);
}

// Puts three answers into the cache and judges the same three IDs under different settings.
TEST_F(NssStoreTest, CachedOcspAnswersCountUnlessRevocationIsOff) {
    UseDatabase(Fixture("revocation"));
    // Set before the first OcspCache and the first store, so that both use a cache inside the
    // test's folder.
    setenv("XDG_CACHE_HOME", (TempDir() / "cache").c_str(), 1);
    const fs::path ca = fs::path(VN_NSS_FIXTURE_DIR) / "rca";
    // Stores the answer file `answer` in the cache for the certificate `id`.pem. An ASSERT in here
    // leaves only the lambda, not the test.
    const auto keep = [&](const char* id, const char* answer) {
        X509* cert = nullptr;
        if (FILE* f = std::fopen((ca / (std::string(id) + ".pem")).c_str(), "r")) {
            cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
            std::fclose(f);
        }
        ASSERT_NE(cert, nullptr);
        std::ifstream in(ca / answer, std::ios::binary);
        const std::string der{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // Storing succeeds for the forged answer too: Store is given no issuer to check the
        // signature against, so that judgement comes when the answer is used.
        EXPECT_TRUE(vnnss::OcspCache().Store(cert, reinterpret_cast<const unsigned char*>(der.data()), der.size()));
        X509_free(cert);
    };
    keep("olga", "olga-revoked.der");
    keep("rita", "rita-good-forged.der");  // a forged "good" does not undo the CRL
    keep("greg", "greg-delegated.der");

    const struct {
        const char* setting;
        int32_t greg, rita, olga;
    } cases[] = {
        {nullptr, vnnss::kReasonUsable, vnnss::kReasonRevoked, vnnss::kReasonRevokedOcsp},
        {"HARD", vnnss::kReasonUsable, vnnss::kReasonRevoked, vnnss::kReasonRevokedOcsp},
        {"off", vnnss::kReasonUsable, vnnss::kReasonUsable, vnnss::kReasonUsable},
    };
    // The row without a setting has to come first, because a value written by a later row stays in
    // the registry. "off" also disregards the CRL in the database, which is why Rita becomes
    // usable there.
    for (const auto& c : cases) {
        if (c.setting)
            SetRegString(HKEY_CURRENT_USER, kKey, u"RevocationCheck", U16(c.setting));
        // A new store per row, since a store keeps the settings it read when it was created.
        Ref<IDigitalIdStore> store = CreateStore();
        const std::string setting = c.setting ? c.setting : "(default)";
        EXPECT_EQ(Check(store.get(), "Greg Good", "VnSecOpt Revoking CA", "1000").second, c.greg) << setting;
        EXPECT_EQ(Check(store.get(), "Rita Revoked", "VnSecOpt Revoking CA", "1001").second, c.rita) << setting;
        const auto olga = Check(store.get(), "Olga Later", "VnSecOpt Revoking CA", "1002");
        EXPECT_EQ(olga.second, c.olga) << setting;
        // `usable` must agree with the reason: 1 only where Olga's reason is kReasonUsable.
        EXPECT_EQ(olga.first, c.olga == vnnss::kReasonUsable ? 1 : 0) << setting;
    }
    // TearDown does not reset this variable, so the test does it.
    unsetenv("XDG_CACHE_HOME");
}

TEST_F(NssStoreTest, TokenIdIsListedWithoutThePinAndUsable) {
    UseDatabase(TokenFixture());
    Ref<IDigitalIdStore> store = CreateStore();
    // No password callback exists: a token that wanted its PIN would show nothing. Ada is both in
    // the database and on the token and is listed once.
    EXPECT_EQ(Names(List(store.get())),
              "Ada Signer|VnSecOpt Demo CA|1001\n"
              "Bob Expired|VnSecOpt Demo CA|1002\n"
              "Carol NoSign|VnSecOpt Demo CA|1003\n"
              "Tina Token|VnSecOpt Test CA|10\n");
    // Tina's key is on the token alone, so this verdict needs the token and not just the database.
    EXPECT_EQ(Check(store.get(), "Tina Token", "VnSecOpt Test CA", "10"), std::make_pair(1, int32_t(vnnss::kReasonUsable)));
}

TEST_F(NssStoreTest, ListsOnlyItsOwnDatabaseWhenNssRunsAlready) {
    const fs::path theirs = Fixture("db");
    // NSS reads the structure's size from `length`, so it must be set before the call.
    NSSInitParameters parameters{};
    parameters.length = sizeof parameters;
    // Stands for another user of NSS in the same process that was there before the store.
    NSSInitContext* context =
        NSS_InitContext(("sql:" + theirs.string()).c_str(), "", "", "", &parameters, NSS_INIT_READONLY);
    ASSERT_NE(context, nullptr);
    {
        // The enclosing block ends the store's life before the context is shut down below.
        UseDatabase(TokenFixture());
        Ref<IDigitalIdStore> store = CreateStore();
        // NSS opens our database as one more slot; a token that it brings then is loaded but NSS
        // neither checks nor signs with it, so its IDs are not offered.
        EXPECT_EQ(Names(List(store.get())),
                  "Ada Signer|VnSecOpt Demo CA|1001\n"
                  "Bob Expired|VnSecOpt Demo CA|1002\n"
                  "Carol NoSign|VnSecOpt Demo CA|1003\n");
        EXPECT_EQ(Check(store.get(), "Ada Signer", "VnSecOpt Demo CA", "1001").first, 1);
        // Gina is only in the other user's database. NSS can see her certificate, but the store
        // must not offer or judge it as its own.
        EXPECT_EQ(Check(store.get(), "Gina Twin", "VnSecOpt Test CA", "80").second, int32_t(vnnss::kReasonUnknown));
    }
    // Our store let go of everything: the other user's NSS shuts down cleanly.
    EXPECT_EQ(NSS_ShutdownContext(context), SECSuccess);
}

TEST_F(NssStoreTest, SettingsAreReadOncePerStoreHkcuFirstAndExpanded) {
    const fs::path db = Fixture("db");
    // The registry value names this variable, so it must exist when the store reads and expands
    // the value.
    setenv("VN_TEST_NSSDB", db.c_str(), 1);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string expandable = u"sql:%VN_TEST_NSSDB%";
    // The size is in bytes and includes the terminating zero: 19 characters and the zero, at 2
    // bytes each, make 40.
    RegSetValueExW(key, u"CertificateDatabase", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expandable.c_str()),
                   DWORD((expandable.size() + 1) * sizeof(OLECHAR)));
    RegCloseKey(key);

    Ref<IDigitalIdStore> store = CreateStore();
    // Written to HKCU, which takes precedence over the HKLM value above; only the store created
    // after this line is affected.
    UseDatabase(TempDir() / "nowhere");  // after creation: this store keeps what it read
    EXPECT_EQ(List(store.get()).size(), 9u);

    testing::internal::CaptureStderr();
    Ref<IDigitalIdStore> later = CreateStore();
    EXPECT_TRUE(List(later.get(), E_FAIL).empty());
    // The message names the HKCU folder, which shows that the later store did not fall back to the
    // valid HKLM value.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("nowhere"), std::string::npos);
    unsetenv("VN_TEST_NSSDB");
}

TEST_F(NssStoreTest, BadDatabaseFailsEachCallWithAMessage) {
    fs::create_directories(TempDir() / "empty");
    fs::create_directories(TempDir() / "corrupt");
    // Both files exist, so this case gets past the check for missing files and fails when NSS
    // opens them.
    WriteFile("corrupt/cert9.db", std::string(8192, 'x'));
    WriteFile("corrupt/key4.db", std::string(8192, 'x'));
    const struct {
        const char* folder;
        const char* message;
    } cases[] = {
        {"missing", "no such folder"},
        {"empty", "no cert9.db"},
        {"corrupt", "are damaged or are not a certificate database (SEC_ERROR_BAD_DATABASE"},
    };
    for (const auto& c : cases) {
        UseDatabase(TempDir() / c.folder);
        Ref<IDigitalIdStore> store = CreateStore();
        // A bad database does not prevent creation; the error comes with the calls.
        ASSERT_NE(store.get(), nullptr) << c.folder;
        // One capture spans the listing and the check, so the message may come from either call.
        testing::internal::CaptureStderr();
        EXPECT_TRUE(List(store.get(), E_FAIL).empty());
        HRESULT hr = S_OK;
        // `usable` must be written as 0 even though the call fails; an untouched output would show
        // as -1.
        EXPECT_EQ(Check(store.get(), "Ada Signer", "VnSecOpt Demo CA", "1001", &hr).first, 0);
        EXPECT_EQ(hr, E_FAIL);
        const std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_NE(messages.find(c.message), std::string::npos) << c.folder << ": " << messages;
        EXPECT_NE(messages.find((TempDir() / c.folder).string()), std::string::npos) << messages;
    }

    // Without a setting the user's default database is used; none there: no IDs and no message.
    DeleteRegValue(HKEY_CURRENT_USER, kKey, u"CertificateDatabase");
    // HOME points to the empty folder that SetUp made, so no default database exists. That counts
    // as an empty listing with S_OK, not as an error.
    Ref<IDigitalIdStore> store = CreateStore();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(List(store.get()).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(NssStoreTest, TimeServerVerdictCarriesItsReason) {
    Ref<IDigitalIdStore> store = CreateStore();
    // Asks a result for its verdict interface and returns the reason as a plain string, freeing
    // the BSTR once it is copied.
    const auto reasonOf = [](IUnknown* result) {
        Ref<ITimeServerVerdict> verdict;
        EXPECT_EQ(result->QueryInterface(IID_ITimeServerVerdict, verdict.Out()), S_OK);
        BSTR text = nullptr;
        EXPECT_EQ(verdict->GetReason(&text), S_OK);
        const std::string reason = Narrow(text);
        SysFreeString(text);
        return reason;
    };
    Ref<IUnknown> none;
    EXPECT_EQ(store->CheckTimeServer(nullptr, 0, none.Put()), S_OK);  // nothing to contact
    EXPECT_EQ(reasonOf(none.get()), "");

    BSTR empty = SysAllocString(u"");
    Ref<IUnknown> refused;
    testing::internal::CaptureStderr();
    EXPECT_EQ(store->CheckTimeServer(empty, 0, refused.Put()), E_FAIL);
    const std::string messages = testing::internal::GetCapturedStderr();
    SysFreeString(empty);
    // The failed call must still hand out a verdict object, and it is used next.
    ASSERT_NE(refused.get(), nullptr);
    const std::string reason = reasonOf(refused.get());
    EXPECT_FALSE(reason.empty());
    // The caller and the log must get the same text, so the reason is looked up in what went to
    // stderr.
    EXPECT_NE(messages.find(reason), std::string::npos) << messages;
}

}  // namespace

// A folder that may not be searched, and a database that another process holds locked, are named
// as what they are rather than as a missing or damaged database.
TEST_F(NssStoreTest, AnUnreadableFolderAndALockedDatabaseAreNamedAsSuch) {
    const fs::path hidden = Fixture("db");
    UseDatabase(hidden);
    {
        Ref<IDigitalIdStore> store = CreateStore();
        // Without search permission the files inside cannot even be looked up, which could easily
        // pass for a missing cert9.db.
        fs::permissions(hidden, fs::perms::none);
        // Root reads any folder: the look goes through an unprivileged user's eyes then.
        const bool root = geteuid() == 0;
        if (root) {
            // Only the effective user changes; the real one stays root, which is what lets
            // seteuid(0) below succeed.
            ASSERT_EQ(seteuid(65534), 0);
        }
        testing::internal::CaptureStderr();
        EXPECT_TRUE(List(store.get(), E_FAIL).empty());
        const std::string messages = testing::internal::GetCapturedStderr();
        if (root) {
            // Root has to be back before the permissions are restored, because the folder belongs
            // to root and the other user may not change it.
            ASSERT_EQ(seteuid(0), 0);
        }
        // Restored before the messages are judged, so the folder is accessible again whatever the
        // outcome.
        fs::permissions(hidden, fs::perms::owner_all);
        EXPECT_NE(messages.find("the folder " + hidden.string() + " cannot be read (Permission denied)"),
                  std::string::npos)
            << messages;
    }

    // Another process holds SQLite's write lock on cert9.db.
    const fs::path locked = TempDir() / "locked";
    // Copied under a name of its own, since "db" is already taken by the first half of the test.
    fs::copy(fs::path(VN_NSS_FIXTURE_DIR) / "db", locked, fs::copy_options::recursive);
    // Through this pipe the child reports that it holds the lock; without it the store might open
    // the database too early.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // A second process is needed because fcntl locks belong to a process and do not conflict
    // within one.
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = open((locked / "cert9.db").c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // SQLite keeps its lock bytes at 1 GiB into the file: one pending byte, one reserved byte
        // and 510 shared ones, all inside this range. A write lock here also shuts out readers,
        // and it may lie beyond the end of the file.
        lock.l_start = 0x40000000;
        lock.l_len = 514;
        const char ok = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? '1' : '0';
        // The child leaves through _exit, so it runs none of the test program's own cleanup.
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        // Keeps the process, and with it the lock, alive until the parent kills it.
        pause();
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    UseDatabase(locked);
    Ref<IDigitalIdStore> store = CreateStore();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(List(store.get(), E_FAIL).empty());
    const std::string messages = testing::internal::GetCapturedStderr();
    // The holder is ended and reaped before the message is judged, so a failed expectation leaves
    // no process behind.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_NE(messages.find((locked / "cert9.db").string() + " is locked by another process (pid " +
                            std::to_string(holder) + ")"),
              std::string::npos)
        << messages;
}
