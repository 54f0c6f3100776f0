// The host's typed value holder for system variables.
#pragma once

#include <cstddef>
#include <cstdint>

#include <vnwin32/wintypes.h>

#define RTREAL 5001
#define RTSHORT 5003
#define RTANG 5004
#define RTSTR 5005
#define RTLONG 5010
#define RTNORM 5100
#define RTERROR (-5001)

struct ResultBuffer {
    ResultBuffer* next;
    int16_t typeCode;
    union {
        double rreal;
        int16_t rint;
        int32_t rlong;
        WCHAR* rstring;  // host-allocated for results; released with vorn_free
        uint8_t raw[8];
    } resval;
};

static_assert(sizeof(ResultBuffer) == 24);
static_assert(offsetof(ResultBuffer, next) == 0);
static_assert(offsetof(ResultBuffer, typeCode) == 8);
static_assert(offsetof(ResultBuffer, resval) == 16);
