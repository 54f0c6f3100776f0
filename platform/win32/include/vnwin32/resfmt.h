// Layout of the resource data that a resource-only module carries. The module exports one symbol,
// VnResourceDirectory, of type VNRESDIR; FindResourceW and LoadStringW read it through the module
// handle. The data is plain constant tables, so a resource module holds no code.
#pragma once

#include "wintypes.h"

#define VNRES_MAGIC 0x53455256u  // "VRES"
#define VNRES_VERSION 1u
#define VNRES_DIRECTORY_SYMBOL "VnResourceDirectory"

// One control of a dialog template. Coordinates are dialog units, as in a .rc file.
struct VNDLGITEM {
    LPCWSTR
        windowClass;  // u"BUTTON", u"EDIT", u"STATIC", u"COMBOBOX", u"LISTBOX", u"SysListView32", u"SysTabControl32"
    LPCWSTR text;     // initial window text, may be null
    WORD id;
    SHORT x, y, cx, cy;
    DWORD style;  // WS_*, BS_*, ES_*, SS_*, CBS_*, LBS_*, LVS_* bits
    DWORD exStyle;
};

struct VNDLGTEMPLATE {
    WORD id;
    LPCWSTR caption;
    LPCWSTR fontName;
    WORD pointSize;
    SHORT x, y, cx, cy;
    DWORD style;  // DS_*, WS_*; DS_CONTROL | WS_CHILD for a page
    WORD itemCount;
    const VNDLGITEM* items;
};

struct VNSTRINGENTRY {
    WORD id;
    LPCWSTR text;
};

struct VNRESDIR {
    DWORD magic;
    DWORD version;
    DWORD stringCount;
    const VNSTRINGENTRY* strings;
    DWORD dialogCount;
    const VNDLGTEMPLATE* dialogs;
};
