// Test main: every test process gets a network namespace of its own, so the
// receivers that tests start on 127.0.0.1:9000 never meet.
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (!harness::EnterPrivateNetwork()) {
        fprintf(stderr, "note: no network namespace of our own (neither root nor user namespaces); run these "
                        "tests one at a time\n");
    }
    return RUN_ALL_TESTS();
}
