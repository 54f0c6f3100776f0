// A clone of the drawing's security record, disposed of through the host when it goes out of scope.
#pragma once

#include <HostApi.h>

class CSecurityClone {
public:
    // Takes the clone from the database; no database or no record leaves it empty.
    explicit CSecurityClone(VnDbDatabase* database);
    ~CSecurityClone();
    CSecurityClone(const CSecurityClone&) = delete;
    CSecurityClone& operator=(const CSecurityClone&) = delete;

    const SecurityParams* get() const { return m_clone; }
    const SecurityParams* operator->() const { return m_clone; }
    explicit operator bool() const { return m_clone != nullptr; }
    // Disposes now (idempotent).
    void Dispose();

private:
    const SecurityParams* m_clone = nullptr;
};
