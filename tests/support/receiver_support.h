// Support for the tests of the receiver, moorage: the lines it prints for a
// connection, and a normal transfer that shows it still serves.
#pragma once

#include "harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace receivers {

// The accept line and the name line of one connection. The name's bytes go
// out as received, in no code page of ours.
std::string Accepted(int port, const std::string& name);
// The announcement line, the verdict and the end line.
std::string Served(int port, int32_t announced, const char* verdict);

// One whole connection on a new peer. Returns the held size the receiver
// answered with (as 4 raw bytes).
std::string Transfer(const std::string& name, int32_t announced, const std::string& body);
// A normal transfer after the case under test: the receiver must still serve.
// Returns the console lines it must print for it.
std::string NextTransfer(const harness::RunningReceiver& receiver, int endLines = 1,
                         const std::string& name = "next");
// The peer gets no held size: the receiver closes the connection instead.
void ExpectClosedWithoutAnswer(harness::Peer& peer);

// Names each row of a table after its label.
struct ByLabel {
    template <class Row>
    std::string operator()(const testing::TestParamInfo<Row>& row) const
    {
        return row.param.label;
    }
};

} // namespace receivers
