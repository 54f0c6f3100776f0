// A clone of the drawing's security record, disposed of through the host when it goes out of scope.
#pragma once

#include <HostApi.h>

class CSecurityClone;

// The host's working database, or null when there is none.
VnDbDatabase* WorkingDatabase();

// The record an editor works on: a field copy of the clone (its strings stay the clone's), or without
// one the default record: size 80, no strings, numbers 0 and the given flags.
SecurityParams WorkingRecord(const CSecurityClone& clone, uint32_t defaultFlags);

class CSecurityClone {
public:
    // Takes the clone from the database; no database or no record leaves it empty.
    explicit CSecurityClone(VnDbDatabase* database);
    // The working database and a clone of the drawing's record in it.
    static CSecurityClone OfWorkingDatabase() { return CSecurityClone(WorkingDatabase()); }
    ~CSecurityClone();
    CSecurityClone(const CSecurityClone&) = delete;
    CSecurityClone& operator=(const CSecurityClone&) = delete;

    // The database the clone came from, or null when there is none.
    VnDbDatabase* database() const { return m_database; }
    const SecurityParams* get() const { return m_clone; }
    const SecurityParams* operator->() const { return m_clone; }
    explicit operator bool() const { return m_clone != nullptr; }
    // Disposes now (idempotent).
    void Dispose();

private:
    VnDbDatabase* m_database = nullptr;
    const SecurityParams* m_clone = nullptr;
};
