// The Windows interfaces the shared code is written against: the system's own
// on Windows, our layer of them (winlayer_linux.h) on Linux. This is the one
// header that asks which platform it is on; every other difference is an
// interface of this folder with a source for each platform, which the build
// picks.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <io.h>
#include <sys/timeb.h>
#else
#include "winlayer_linux.h"
#endif

#include <cstdio>
