// The senders' exit codes besides 0 (the receiver took the whole body, or
// held the whole file already) and the -1 of a socket error before the body.
#pragma once

// Nothing can be sent: the file, an answer or a refusal. Running the sender
// again changes nothing.
constexpr int EXIT_REFUSED = 1;
// The transfer broke off once the body had begun: running tugline again goes
// on from where it stopped.
constexpr int EXIT_BROKEN_OFF = 2;
