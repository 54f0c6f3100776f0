// The Windows API subset that this system uses.
#pragma once

#include "accounting.h"
#include "commctrl.h"
#include "ktmw32.h"
#include "crt.h"
#include "objbase.h"
#include "oleauto.h"
#include "resfmt.h"
#include "shellapi.h"
#include "winbase.h"
#include "winerror.h"
#include "winreg.h"
#include "wintypes.h"
#include "winuser.h"
