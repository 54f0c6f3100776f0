// The remembered per-user, per-profile value "VnSecOpt:LastCertificate", kept as typed text.
#pragma once

#include <cstdint>

#include <ResultBuffer.h>
#include <vnwin32/windows.h>

#define PROFILE_NONE 0
#define PROFILE_STR 1
#define PROFILE_REAL 2
#define PROFILE_INT 3

struct ProfileValue {
    int32_t kind;
    union {
        WCHAR* text;  // PROFILE_STR from ReadProfileValue: a heap copy released with free()
        double real;
        int32_t integer;
    };
};

int ReadProfileValue(ProfileValue* value);
bool WriteProfileValue(const ProfileValue* value);
const WCHAR* ReadProfileText();
const WCHAR* ResultBufferToText(ResultBuffer* buffer);
const WCHAR* ProfileKeyPath(WCHAR* keyPath /* 1024 characters */);
const WCHAR* ReadProfileRaw(const WCHAR* keyPath);
int DecodeProfileValue(const WCHAR* keyPath, ProfileValue* value);
bool StoreProfileValue(const WCHAR* keyPath, const ProfileValue* value);
