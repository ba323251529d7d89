// The Windows interfaces the code is written against: the system's own on
// Windows, our layer of them (winlayer/) on Linux. This is the one header
// that asks which platform it is on; every other difference is an interface
// of its own with a source for each platform, which the build picks.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <io.h>
#include <sys/timeb.h>
#else
#include "winlayer.h"
#endif

#include <cstdio>
