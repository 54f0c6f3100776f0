// Help and tip settings that every dialog of the module makes right after its base initialisation.
#pragma once

#include <HostUi.h>

// Context help prefix (string 14), the tips file and tips mode 2; a secondary dialog (the pages,
// Confirm password, Advanced options) also gets the framework's dialog help tag.
void ApplyDialogSettings(CKrUiDialog& dialog, bool secondary);
