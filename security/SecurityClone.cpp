// The drawing's security record held for one operation.
#include "SecurityClone.h"

CSecurityClone::CSecurityClone(VnDbDatabase* database) : m_database(database)
{
    if (database != nullptr)
        m_clone = database->cloneSecurityParams();
}

CSecurityClone::~CSecurityClone()
{
    Dispose();
}

void CSecurityClone::Dispose()
{
    if (m_clone != nullptr) {
        // Only the host's dispose releases a clone and its strings.
        VnDbDatabase::disposeSecurityParams(m_clone);
        m_clone = nullptr;
    }
}

VnDbDatabase* WorkingDatabase()
{
    VnDbHostApplicationServices* services = vndbHostApplicationServices();
    return services != nullptr ? services->workingDatabase() : nullptr;
}

SecurityParams WorkingRecord(const CSecurityClone& clone, uint32_t defaultFlags)
{
    if (clone)
        return *clone.get();
    SecurityParams record{};
    record.size = sizeof(SecurityParams);
    record.flags = defaultFlags;
    return record;
}
