/* A C program's view of the public headers: they must compile as strict C. */
#include <mrv_oal/exports.h>

typedef char wave_format_is_18_bytes[sizeof(MrvWaveFormatEx) == 18 ? 1 : -1];
