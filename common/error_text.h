// The system's text for a socket error code, shared by the console sources.
#pragma once

#include "platform.h"

// The system's text for an error code (FormatMessageA, in the ANSI code page
// on Windows), or, when the system has none, a text of our own that still
// gives the code ("오류 코드 N"), written into fallback. The caller frees
// *allocated with LocalFree.
const char* ErrorText(int code, LPSTR* allocated, char* fallback, int fallbackSize);
