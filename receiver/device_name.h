// Names that the system gives to a device wherever they are opened.
#pragma once

// True when opening stored, in any directory, would reach a device instead
// of a file: on Windows CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0 to COM9 and
// LPT0 to LPT9 (also with a superscript digit), with or without an extension
// or trailing dots and blanks. Linux has no such names.
bool IsDeviceName(const char* stored);
