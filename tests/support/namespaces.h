// Network namespaces: one of the test process's own, or a running
// process's, so that receivers on 127.0.0.1:9000 never meet.
#pragma once

#include <sys/types.h>

namespace harness {

// Makes this process's own network namespace with the loopback up, so that
// every test can run the receiver on 127.0.0.1:9000 without colliding with
// another. Without root the namespace belongs to a user namespace of the
// process's own, in which the user is root. False when neither can be made.
bool EnterPrivateNetwork();
// Enters the network namespace of a running process (and its user namespace
// where that is not ours); false when it cannot.
bool EnterNetworkOf(pid_t holder);

// Keeps the bytes in flight small (some 256 KiB each way), so that a sender
// stopped or killed just after the stored file passes a size has not already
// handed the rest of the file to the kernel, and a slow reader holds the
// sender back. Only in the namespace that EnterPrivateNetwork made; false,
// changing nothing, elsewhere.
bool ShrinkSocketBuffers();
// Why a test that needs ShrinkSocketBuffers() is skipped without them.
const char* const NO_SMALL_BUFFERS = "needs a network namespace of its own (run it through ctest, as root or "
                                     "where user namespaces are allowed) to keep the bytes in flight small";

} // namespace harness
