// The record behind each item of the digital-ID list.
#pragma once

#include <afxstr.h>

struct DigitalIdEntry {
    CString subject;
    CString issuer;
    CString dateText;
    CString serialNumber;
};
