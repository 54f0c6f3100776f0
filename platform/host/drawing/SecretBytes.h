// A password's UTF-8 bytes, wiped when released. Not copyable, so no stray copies are made.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vndrawing {

class SecretBytes {
public:
    SecretBytes() = default;
    // The UTF-8 form of a UTF-16 text (null: empty), built in place without a temporary copy.
    explicit SecretBytes(const char16_t* utf16);
    SecretBytes(const char* bytes, size_t size);
    ~SecretBytes() { Clear(); }
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    void Clear();
    const unsigned char* Data() const { return m_bytes.data(); }
    size_t Size() const { return m_bytes.size(); }
    bool Empty() const { return m_bytes.empty(); }
    // The UTF-16 form, for handing the password to the record; the caller wipes it.
    std::u16string ToUtf16() const;

    static void Wipe(void* data, size_t size);
    static void Wipe(std::u16string& text);
    static void Wipe(std::string& text);

private:
    std::vector<unsigned char> m_bytes;
};

}  // namespace vndrawing
