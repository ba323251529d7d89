#include "device_name.h"

#include <cctype>
#include <cstring>
#include <string.h>

// Windows opens a device for these names in any directory, also with an
// extension or trailing dots and blanks ("nul.txt", "CON ."), so a body sent
// under them would vanish into the device.
bool IsDeviceName(const char* stored)
{
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    size_t length = strcspn(stored, ".");
    while (length > 0 && stored[length - 1] == ' ') --length;
    for (const char* device : devices) {
        if (strlen(device) == length && _strnicmp(stored, device, length) == 0) return true;
    }
    if (length < 4 || (_strnicmp(stored, "COM", 3) != 0 && _strnicmp(stored, "LPT", 3) != 0)) return false;
    // COM0 to COM9 and LPT0 to LPT9.
    if (length == 4) return isdigit((unsigned char)stored[3]) != 0;
    // And with a superscript one, two or three, which Windows reserves too:
    // in CP949 the bytes A9 F6, A9 F7 and A9 F8.
    const unsigned char* digit = (const unsigned char*)stored + 3;
    return length == 5 && digit[0] == 0xA9 && digit[1] >= 0xF6 && digit[1] <= 0xF8;
}
