/*
 * Steps through DER elements in place: Next hands out a view of one element and moves the cursor
 * past it, and the other readers add a test of class, tag and form. A nested value is walked by a
 * second reader made from its element, so the bytes must outlive readers and elements.
 */
#include "DerReader.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>

namespace vndrawing {

DerReader::DerReader(std::string_view bytes)
    : m_p(reinterpret_cast<const unsigned char*>(bytes.data())), m_end(m_p + bytes.size())
{
}

DerReader::DerReader(const Tlv& constructed) : m_p(constructed.content), m_end(constructed.content + constructed.length)
{
}

bool DerReader::Next(Tlv& t)
{
    if (m_p >= m_end)
        return false;
    const unsigned char* q = m_p;
    long length = 0;
    const int r = ASN1_get_object(&q, &length, &t.tag, &t.cls, m_end - m_p);
    if ((r & 0x80) || (r & 0x01) || length < 0 || length > m_end - q)
        return false;
    t.start = m_p;
    t.constructed = (r & V_ASN1_CONSTRUCTED) != 0;
    t.content = q;
    t.length = size_t(length);
    m_p = q + length;
    return true;
}

bool DerReader::Next(Tlv& t, int cls, int tag, bool constructed)
{
    // On a mismatch the cursor has already passed the element.
    return Next(t) && t.Is(cls, tag, constructed);
}

bool DerReader::Universal(Tlv& t, int tag)
{
    return Next(t, V_ASN1_UNIVERSAL, tag, tag == V_ASN1_SEQUENCE || tag == V_ASN1_SET);
}

bool DerReader::Optional(Tlv& t, int cls, int tag, bool constructed)
{
    DerReader peek = *this;
    if (!peek.Next(t) || !t.Is(cls, tag, constructed))
        return false;
    *this = peek;
    return true;
}

int DerReader::Nid(const Tlv& oid)
{
    if (!oid.Is(V_ASN1_UNIVERSAL, V_ASN1_OBJECT, false))
        return NID_undef;
    // Decoding starts at the identifier, as d2i expects the whole element and not its content.
    const unsigned char* q = oid.start;
    ASN1_OBJECT* o = d2i_ASN1_OBJECT(nullptr, &q, long(oid.content + oid.length - oid.start));
    const int nid = o ? OBJ_obj2nid(o) : NID_undef;
    ASN1_OBJECT_free(o);
    ERR_clear_error();
    return nid;
}

}  // namespace vndrawing
