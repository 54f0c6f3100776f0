// The drawing's security record held for one operation.
#include "SecurityClone.h"

CSecurityClone::CSecurityClone(VnDbDatabase* database) {
    if (database != nullptr)
        m_clone = database->cloneSecurityParams();
}

CSecurityClone::~CSecurityClone() {
    Dispose();
}

void CSecurityClone::Dispose() {
    if (m_clone != nullptr) {
        // Only the host's dispose releases a clone and its strings.
        VnDbDatabase::disposeSecurityParams(m_clone);
        m_clone = nullptr;
    }
}
