// The host's record of a drawing's security settings, shared with the host in this exact layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include <vnwin32/wintypes.h>

// Each option is its own bit of the flags field, so options combine with OR: encrypting and
// signing the data gives 0x01 | 0x10 = 0x11.
#define SECOPT_ENCRYPT_DATA 0x01u
#define SECOPT_ENCRYPT_PROPS 0x02u
#define SECOPT_SIGN_DATA 0x10u
#define SECOPT_ADD_TIMESTAMP 0x20u

// Two neighbouring 32-bit fields share eight bytes, but providerType stands alone before a
// pointer, so four bytes of padding follow it and providerName starts at 24, not 20.
struct SecurityParams {
    uint32_t size;
    uint32_t flags;
    WCHAR* password;
    uint32_t providerType;
    WCHAR* providerName;
    uint32_t algorithmId;
    uint32_t keyLength;
    WCHAR* certSubject;
    WCHAR* certIssuer;
    WCHAR* certSerialNumber;
    WCHAR* comment;
    WCHAR* timeServer;
};

// These checks hold only with 8-byte pointers; a reordered or resized field stops the build
// instead of shifting what the host reads.
static_assert(sizeof(SecurityParams) == 80);
static_assert(offsetof(SecurityParams, size) == 0);
static_assert(offsetof(SecurityParams, flags) == 4);
static_assert(offsetof(SecurityParams, password) == 8);
static_assert(offsetof(SecurityParams, providerType) == 16);
static_assert(offsetof(SecurityParams, providerName) == 24);
static_assert(offsetof(SecurityParams, algorithmId) == 32);
static_assert(offsetof(SecurityParams, keyLength) == 36);
static_assert(offsetof(SecurityParams, certSubject) == 40);
static_assert(offsetof(SecurityParams, certIssuer) == 48);
static_assert(offsetof(SecurityParams, certSerialNumber) == 56);
static_assert(offsetof(SecurityParams, comment) == 64);
static_assert(offsetof(SecurityParams, timeServer) == 72);
