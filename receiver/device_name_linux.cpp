/*
 * Reports no name as a device, leaving NamesNoFile its other checks.
 */
#include "device_name.h"

bool IsDeviceName(const char*)
{
    return false;
}
