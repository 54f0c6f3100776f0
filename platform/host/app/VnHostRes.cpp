// The host window's dialog template, as a resource module: data only.
#include <vnwin32/windows.h>

namespace {

// Describes the host window as constant tables: a read-only output box, a command line and a
// default Run button, gathered in template 100. The exported directory points to the templates,
// and the item count is computed from the array.
const VNDLGITEM kItems[] = {
    {u"EDIT", nullptr, 1001, 7, 7, 386, 200,
     WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 0},
    {u"STATIC", u"Command:", WORD(-1), 7, 214, 40, 10, WS_CHILD | WS_VISIBLE | SS_LEFT, 0},
    {u"EDIT", nullptr, 1002, 50, 212, 290, 14, WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0},
    {u"BUTTON", u"Run", IDOK, 346, 211, 47, 15, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
};

const VNDLGTEMPLATE kTemplates[] = {
    {100, u"vnhost", u"MS Shell Dlg", 8, 0, 0, 400, 233, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT,
     WORD(sizeof kItems / sizeof kItems[0]), kItems},
};

}  // namespace

// Declared ahead of the definition to give the symbol C linkage and default visibility, so that it
// can be found by name from outside the module.
extern "C" __attribute__((visibility("default"))) const VNRESDIR VnResourceDirectory;
extern "C" const VNRESDIR VnResourceDirectory = {VNRES_MAGIC, VNRES_VERSION, 0, nullptr, 1, kTemplates};
