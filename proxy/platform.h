// The platform headers the proxy is written against, in the order they need:
// dsound.h wants the multimedia format types that WIN32_LEAN_AND_MEAN leaves out.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <dsound.h>
