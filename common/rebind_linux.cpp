/*
 * Sets SO_REUSEADDR, which bind consults, so the call must precede bind.
 */
#include "rebind.h"

void AllowQuickRebind(SOCKET s)
{
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}
