// Letting a restarted receiver bind its port again at once.
#pragma once

#include "platform.h"

// Linux keeps a closed port in TIME_WAIT otherwise, and its SO_REUSEADDR
// still refuses a second listener. On Windows the same option would let two
// receivers share the port, so nothing is set there.
void AllowQuickRebind(SOCKET s);
