// Arbitrary bytes as a time-server file, read in every encoding with escapes on and off, and the
// way the list reads it (mark first). Every call must give the end of data or a terminated line of
// at most 1023 characters, and the reading must come to its end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <TextLineReader.h>

namespace {

std::string s_path;
std::u16string s_widePath;

void ReadAll(TextEncoding encoding, bool escapes, bool detect, size_t size) {
    HANDLE file = CreateFileW(s_widePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) abort();
    TextLineReader reader(file, encoding, escapes);
    if (detect && reader.DetectByteOrderMark()) reader.SetUnicodeEscapes(false);
    // Exactly the documented size, so that a write past it is caught.
    std::unique_ptr<WCHAR[]> line(new WCHAR[TextLineReader::kLineBufferSize]);
    // A call that gives anything but the end at the end of the file consumes at least one byte.
    // Once the reader says it is exhausted, one more call shows that the end stays the end.
    int last = 0;
    for (size_t call = 0; call < size + 2; ++call) {
        const bool exhausted = reader.Exhausted();
        last = reader.ReadLine(line.get());
        if (last == TextLineReader::kEndOfData) {
            if (exhausted) break;
            continue;
        }
        if (exhausted || last < 0 || last >= TextLineReader::kLineBufferSize || line[last] != 0) abort();
    }
    if (last != TextLineReader::kEndOfData) abort();
    CloseHandle(file);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/fuzz-textlinereader-XXXXXX";
    if (!mkdtemp(folder)) abort();
    setenv("VN_REGISTRY_DIR", (std::string(folder) + "/registry").c_str(), 1);
    s_path = std::string(folder) + "/timesrvr.txt";
    s_widePath.assign(s_path.begin(), s_path.end());

    // A double-byte system code page exercises the lead-byte path; FUZZ_ACP chooses another.
    const char* acp = getenv("FUZZ_ACP");
    std::string codePage = acp && *acp ? acp : "932";
    std::u16string text(codePage.begin(), codePage.end());
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
        RegSetValueExW(key, u"ACP", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
        RegCloseKey(key);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = open(s_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) abort();
    for (size_t done = 0; done < size;) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) abort();
        done += static_cast<size_t>(n);
    }
    close(fd);

    for (TextEncoding encoding : {TextEncoding::Ansi, TextEncoding::Utf8, TextEncoding::Utf16Le,
                                  TextEncoding::Utf16Be, TextEncoding::Utf32Be}) {
        ReadAll(encoding, true, false, size);
        ReadAll(encoding, false, false, size);
    }
    ReadAll(TextEncoding::Ansi, true, true, size);
    return 0;
}
