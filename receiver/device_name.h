// Names that the system gives to a device wherever they are opened.
#pragma once

// True when opening stored, in any directory, would reach a device instead
// of a file: on Windows the names that device_name_windows.cpp holds (the
// receiver's man page lists them, and a test holds the two together), with or
// without an extension or trailing dots and blanks. Linux has no such names.
bool IsDeviceName(const char* stored);
