/*
 * Leaves the socket untouched, so callers need no platform check.
 */
#include "rebind.h"

void AllowQuickRebind(SOCKET) {}
