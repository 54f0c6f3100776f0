/*
 * Gives a dialog its context help and tips settings; the help tag is set only when secondary is
 * true.
 */
#include "DialogSettings.h"

#include <ModuleState.h>
#include <ResourceIds.h>

void ApplyDialogSettings(CKrUiDialog& dialog, bool secondary)
{
    dialog.SetContextHelpPrefix(ModuleString(IDS_CONTEXT_HELP_PREFIX));
    dialog.SetContextHelpFileName(u"/VnDialogToolTips;Component/DialogToolTips.xaml");
    dialog.SetUseTips(2);
    if (secondary)
        dialog.SetDialogHelpTag(u"StupidHack");
}
