// The DirectSound interface and class identifiers, defined once here from
// the platform header.
#include <initguid.h>

#include "proxy/platform.h"
