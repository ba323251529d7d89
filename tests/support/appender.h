// Another program appending to a stored file while a body comes in: a child
// process of the test that appends numbered records of RECORD_SIZE bytes,
// each in one write on a descriptor opened with O_APPEND, until it is told
// to stop. What the file holds afterwards shows whether any append of it was
// overwritten, cut or lost.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace harness {

constexpr size_t RECORD_SIZE = 16;

// The cores a test may use: the receiver's and the appender's, different
// ones when there are two or more.
struct CoresApart {
    int receiver;
    int appender;
};
CoresApart PickCoresApart();
// Pins a process (all its threads made from now on) to one core.
bool PinToCore(pid_t pid, int core);

// Bytes of the letters a to z only, so that no '{' of a record stands in them.
std::string Letters(size_t length, unsigned seed);

class Appender {
public:
    // Starts the child, pinned to core, appending to path (created when
    // missing). It stops by itself after a bounded count of records or 60 s.
    Appender(const std::string& path, int core);
    // Stops it by its pid if it still runs.
    ~Appender();
    Appender(const Appender&) = delete;
    Appender& operator=(const Appender&) = delete;

    // Waits until its first record is written; false after timeoutMs or
    // when it failed.
    bool Started(int timeoutMs) const;
    // Tells it to stop and reaps it: the records it wrote, or -1 when it
    // failed or did not end.
    long Stop();

private:
    struct Shared;
    Shared* shared = nullptr;
    pid_t pid = -1;
};

// "" when stored is body with count records of the appender among it, each
// whole, in their order, none missing, and at least one of them between two
// bytes of the body; else what is wrong.
std::string RecordsAndBody(const std::string& stored, const std::string& body, long count);

} // namespace harness
