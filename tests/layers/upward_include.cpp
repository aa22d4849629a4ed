// Compiled against the services layer's include root: a service that
// includes a handler must not find it.
#include "handlers/func_start.h"
