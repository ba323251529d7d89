// The one place that knows which platform we are on. The rest of the code is
// written against the Windows interfaces; on Linux our own layer provides them.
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

// Lets a restarted receiver bind its port again at once. Linux keeps a closed
// port in TIME_WAIT otherwise; its SO_REUSEADDR still refuses a second
// listener. On Windows the same option would let two receivers share the
// port, so nothing is set there.
inline void AllowQuickRebind(SOCKET s)
{
#ifndef _WIN32
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#else
    (void)s;
#endif
}
