// Arbitrary stored text for "VnSecOpt:LastCertificate" through the profile decoder. The first byte
// picks the value's type and whether its terminator is stored; the rest is UTF-16 text as stored.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include <ProfileStore.h>
#include <vnhost/HostControl.h>

namespace {

// Filled once by LLVMFuzzerInitialize; Store writes under this key and the decoder calls read from
// it.
WCHAR s_keyPath[1024];

void Store(const uint8_t* data, size_t size) {
    const uint8_t mode = size ? data[0] : 0;
    static const DWORD kTypes[] = {REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_BINARY};
    // The low two bits pick the type and bit 2 the terminator: 0x05 gives REG_EXPAND_SZ with a
    // terminator. Higher bits are ignored.
    const DWORD type = kTypes[mode & 3];
    // An empty input has no mode byte to skip, so the offset stays 0 and the range is empty.
    std::vector<BYTE> bytes(data + (size ? 1 : 0), data + size);
    if (mode & 4) {  // with a terminator, as the store itself writes
        // Two zero bytes make one UTF-16 terminator. The text may have an odd length, so three
        // bytes are stored as five.
        bytes.push_back(0);
        bytes.push_back(0);
    }
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, s_keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        abort();
    if (RegSetValueExW(key, u"VnSecOpt:LastCertificate", 0, type, bytes.data(), static_cast<DWORD>(bytes.size())) !=
        ERROR_SUCCESS)
        abort();
    RegCloseKey(key);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm/fuzz-profile-XXXXXX" : "/tmp/fuzz-profile-XXXXXX";
    if (!mkdtemp(folder.data())) abort();
    setenv("VN_REGISTRY_DIR", (folder + "/registry").c_str(), 1);
    vnhost::ResetHost();
    ProfileKeyPath(s_keyPath);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Store(data, size);

    ProfileValue value{};
    value.kind = PROFILE_NONE;
    // The returned kind must agree with the one in the structure. Only PROFILE_STR carries text,
    // which the caller must free.
    const int kind = DecodeProfileValue(s_keyPath, &value);
    if (kind != value.kind || kind < PROFILE_NONE || kind > PROFILE_INT) abort();
    if (kind == PROFILE_STR) {
        if (!value.text) abort();
        free(value.text);
    }

    const WCHAR* raw = ReadProfileRaw(s_keyPath);
    // A length equal to the limit means no terminator was found, so at most 4095 characters pass
    // here and 299 below.
    if (!raw || vn_wcsnlen(raw, 4096) >= 4096) abort();
    const WCHAR* text = ReadProfileText();
    if (!text || vn_wcsnlen(text, 300) >= 300) abort();
    return 0;
}
