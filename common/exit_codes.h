// The programs' exit codes. The receiver has no normal end: it ends only
// with EXIT_REFUSED or EXIT_SOCKET_ERROR, when it cannot start.
#pragma once

// A sender's receiver took the whole body, or held the whole file already;
// or --help and --version.
constexpr int EXIT_DONE = 0;
// Nothing can be sent or served, and running the program again changes
// nothing: the socket layer or the console does not start, an answer, the
// file or an argument cannot be used, or the receiver cannot take the file.
constexpr int EXIT_REFUSED = 1;
// The transfer broke off once the body had begun: running tugline again goes
// on from where it stopped.
constexpr int EXIT_BROKEN_OFF = 2;
// A socket error before the body, or an answer of the receiver that cannot be
// used (shown as 255 where an exit status holds 8 bits).
constexpr int EXIT_SOCKET_ERROR = -1;
