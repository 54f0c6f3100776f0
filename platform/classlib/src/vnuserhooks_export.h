// vnuserhooks.h declares its functions without a visibility; this library is built with hidden
// visibility, so the implementation files take the header in a default-visibility region.
#pragma once

#pragma GCC visibility push(default)
#include <vnuserhooks.h>
#pragma GCC visibility pop
