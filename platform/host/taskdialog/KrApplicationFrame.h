// The task-dialog library's C entry points. The host loads the library by name on first use and
// finds these with GetProcAddress.
#pragma once

extern "C" {
// The definition `name` from the definitions file at `path` (JSON: an object of definitions by
// name), with "{key}" in its texts replaced from keyValuePairs (key, value, ..., null; may be
// null). Null when the file or the definition is missing or malformed.
typedef void* (*KrTaskDialogLoadFn)(const char16_t* path, const char16_t* name, const char16_t* const* keyValuePairs);
// The button id a dialog answers with when nobody chooses (its "defaultButton", else 2).
typedef int (*KrTaskDialogDefaultButtonFn)(const void* definition);
// Shows the definition modally and returns the id of the chosen button or command link.
typedef int (*KrTaskDialogShowFn)(const void* definition);
typedef void (*KrTaskDialogFreeFn)(void* definition);
}

#define KR_TASKDIALOG_LIBRARY u"KrApplicationFrame.dll"
