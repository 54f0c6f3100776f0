// A walk over DER without copying: each element as a view into the bytes, every length checked
// against the value that encloses it. For the structures read here field by field.
#pragma once

#include <cstddef>
#include <string_view>

namespace vndrawing {

class DerReader {
public:
    struct Tlv {
        const unsigned char* start = nullptr;  // the identifier
        const unsigned char* content = nullptr;
        size_t length = 0;
        int tag = 0;
        int cls = 0;
        bool constructed = false;
        std::string_view Content() const { return {reinterpret_cast<const char*>(content), length}; }
        bool Is(int c, int t, bool cons) const { return cls == c && tag == t && constructed == cons; }
    };

    explicit DerReader(std::string_view bytes);
    explicit DerReader(const Tlv& constructed);  // its elements
    bool AtEnd() const { return m_p == m_end; }

    // false at the end, on a length past the enclosing value, and on an indefinite length.
    bool Next(Tlv& t);
    bool Next(Tlv& t, int cls, int tag, bool constructed);
    bool Universal(Tlv& t, int tag);  // SEQUENCE and SET constructed, the rest primitive
    // The next element only when it has this tag (an OPTIONAL field); otherwise nothing is read.
    bool Optional(Tlv& t, int cls, int tag, bool constructed);

    // The OpenSSL NID of an OBJECT IDENTIFIER element (NID_undef when unknown or not one).
    static int Nid(const Tlv& oid);

private:
    const unsigned char* m_p;
    const unsigned char* m_end;
};

}  // namespace vndrawing
