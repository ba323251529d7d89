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
// A console window that the file manager opens for a program closes when the
// program ends: a sender waits for Enter before its end there.
constexpr bool CONSOLE_WINDOW_CLOSES_WITH_PROGRAM = true;
#else
#include "winlayer_linux.h"
constexpr bool CONSOLE_WINDOW_CLOSES_WITH_PROGRAM = false;
#endif

#include <cstdio>
