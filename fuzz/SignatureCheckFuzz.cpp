// The signature check on any bytes as signature.p7s beside a fixed drawing's parts: the CMS reading,
// the algorithm and attribute rules, the time-stamp attribute. No certificate database is configured,
// so the signer is never judged; a damaged signature must never read as intact.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <DrawingFile.h>
#include <SignatureCheck.h>

#include "DrawingSeeds.h"

using namespace vndrawing;

namespace {

const std::map<std::string, std::string>& Parts()
{
    static const std::map<std::string, std::string> parts = [] {
        SecuritySettings s;
        s.present = true;
        s.flags = SecuritySettings::kSignData;
        std::map<std::string, std::string> p = {{DrawingFile::kContent, "LINE 0,0 10,10\n"},
                                                {DrawingFile::kProperties, "{\"title\":\"Plan\"}"},
                                                {DrawingFile::kSecurity, s.ToJson()}};
        p[DrawingFile::kManifest] = DrawingFile::Manifest(p);
        return p;
    }();
    return parts;
}

// Detached SignedData over the manifest by a key made here, with and without signed attributes.
void WriteSeeds(const std::string& dir)
{
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Fuzz Signer"), -1,
                               -1, 0);
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_set_subject_name(cert, name);
    X509_set_issuer_name(cert, name);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sha256());
    const std::string& manifest = Parts().at(DrawingFile::kManifest);
    int n = 0;
    for (unsigned int flags : {CMS_DETACHED | CMS_BINARY, CMS_DETACHED | CMS_BINARY | CMS_NOATTR}) {
        BIO* in = BIO_new_mem_buf(manifest.data(), int(manifest.size()));
        CMS_ContentInfo* cms = CMS_sign(cert, key, nullptr, in, flags);
        unsigned char* der = nullptr;
        const int size = cms ? i2d_CMS_ContentInfo(cms, &der) : 0;
        if (size <= 0)
            std::abort();
        vnfuzz::WriteFile(dir + "/signature-" + std::to_string(n++) + ".p7s",
                          std::string(reinterpret_cast<char*>(der), size_t(size)));
        OPENSSL_free(der);
        CMS_ContentInfo_free(cms);
        BIO_free(in);
    }
    X509_NAME_free(name);
    X509_free(cert);
    EVP_PKEY_free(key);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vnfuzz::WriteSeedsIfAsked(WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::map<std::string, std::string> parts = Parts();
    parts[DrawingFile::kSignature].assign(reinterpret_cast<const char*>(data), size);
    const SignatureReport report = SignatureCheck::Check(parts, "", vntsp::Settings());
    if (!report.present || report.Valid())
        std::abort();  // with no database, no signer can be judged valid
    report.Text();
    report.Summary();
    return 0;
}
