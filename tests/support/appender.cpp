/*
 * Forks a child that appends numbered records to a file while a test has a body stored in that
 * same file, then checks the mixture. Parent and child share one anonymous mapping with two
 * atomics: the child publishes how many records it has written, the parent raises the stop flag. A
 * test constructs an Appender, waits in Started, lets the body come in, takes the count from Stop
 * and passes it with the file's contents to RecordsAndBody. Letters makes bodies without the brace
 * that opens a record, so the two can be told apart again.
 */
#include "appender.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

namespace harness {

namespace {

// Enough for every body the tests send many times over; the time bound
// ends a child whose test went away.
constexpr long MOST_RECORDS = 8 * 1000 * 1000;
constexpr int MOST_SECONDS = 60;

std::string Record(long number)
{
    // Twelve digits: more than MOST_RECORDS needs.
    char text[32];
    // The modulo caps the number at twelve digits, so the text is 2 + 12 + 2 = 16 bytes, exactly
    // RECORD_SIZE: 5 gives {R000000000005} and a line feed.
    snprintf(text, sizeof text, "{R%012ld}\n", number % 1000000000000L);
    return std::string(text, RECORD_SIZE);
}

// The child's loop; never returns.
[[noreturn]] void Append(const std::string& path, std::atomic<long>& written, std::atomic<int>& stop)
{
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) _exit(2);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(MOST_SECONDS);
    for (long n = 0; n < MOST_RECORDS && stop.load() == 0; ++n) {
        std::string record = Record(n);
        if (write(fd, record.data(), RECORD_SIZE) != (ssize_t)RECORD_SIZE) _exit(3);
        // Published only after the whole write succeeded, so the count never runs ahead of the
        // file.
        written.store(n + 1);
        if (n % 1024 == 0 && std::chrono::steady_clock::now() > end) break;
    }
    close(fd);
    // _exit, not exit: the forked child must not run the parent's exit handlers or flush its copy
    // of the parent's stdio buffers.
    _exit(0);
}

} // namespace

struct Appender::Shared {
    std::atomic<long> written;
    std::atomic<int> stop;
};

CoresApart PickCoresApart()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cores;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE && cores.size() < 2; ++cpu) {
            if (CPU_ISSET(cpu, &set)) cores.push_back(cpu);
        }
    }
    // Keeps front and back valid when the affinity call fails. With a single core both return it;
    // allowed cores 2, 5 and 7 give 2 and 5.
    if (cores.empty()) cores.push_back(0);
    return {cores.front(), cores.back()};
}

bool PinToCore(pid_t pid, int core)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    return sched_setaffinity(pid, sizeof set, &set) == 0;
}

std::string Letters(size_t length, unsigned seed)
{
    std::mt19937 random(seed);
    std::string letters(length, 'a');
    for (char& c : letters) c = (char)('a' + random() % 26);
    return letters;
}

Appender::Appender(const std::string& path, int core)
{
    void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    // Zeroes both atomics before the fork, so the child cannot start with a stop flag already set.
    // When mmap or fork fails, pid stays at or below zero and Started and Stop report failure.
    shared = new (memory) Shared{};
    pid = fork();
    if (pid == 0) {
        PinToCore(0, core);
        Append(path, shared->written, shared->stop);
    }
}

Appender::~Appender()
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (shared != nullptr) munmap(shared, sizeof(Shared));
}

bool Appender::Started(int timeoutMs) const
{
    if (pid <= 0) return false;
    for (int waited = 0; waited < timeoutMs; ++waited) {
        if (shared->written.load() > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

long Appender::Stop()
{
    if (pid <= 0) return -1;
    shared->stop.store(1);
    int status = -1;
    pid_t ended = 0;
    for (int waited = 0; waited < 5000 && ended == 0; ++waited) {
        // WNOHANG returns 0 while the child still runs, so this polls for about five seconds. On a
        // timeout pid is kept, and the destructor still kills and reaps the child.
        ended = waitpid(pid, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (ended != pid) return -1;
    // The child is reaped and its pid may be reused, so the destructor must no longer signal it.
    pid = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? shared->written.load() : -1;
}

namespace {

// Whether stored holds a whole record at at; its number then in number.
bool RecordAt(const std::string& stored, size_t at, long& number)
{
    if (stored.compare(at, 2, "{R") != 0 || stored.compare(at + 14, 2, "}\n") != 0) return false;
    number = 0;
    for (size_t i = at + 2; i < at + 14; ++i) {
        if (stored[i] < '0' || stored[i] > '9') return false;
        number = number * 10 + (stored[i] - '0');
    }
    return true;
}

} // namespace

std::string RecordsAndBody(const std::string& stored, const std::string& body, long count)
{
    std::string rest;
    rest.reserve(stored.size());
    long whole = 0;
    long broken = 0;
    long inside = 0;
    long next = 0;
    long outOfOrder = 0;
    size_t at = 0;
    while (at < stored.size()) {
        size_t open = stored.find('{', at);
        if (open == std::string::npos) open = stored.size();
        rest.append(stored, at, open - at);
        if (open == stored.size()) break;
        long number = 0;
        if (!RecordAt(stored, open, number)) {
            ++broken;
            // Steps over the brace alone: the bytes after it go to rest, and a whole record
            // further on is still found.
            at = open + 1;
            continue;
        }
        if (number != next) ++outOfOrder;
        // Counts on from the number just seen, so one gap is reported once: 0, 1, 4, 5 gives one
        // out of order.
        next = number + 1;
        // Body bytes must stand on both sides: with a 10-byte body, a record met when rest holds 0
        // or 10 bytes does not count.
        if (!rest.empty() && rest.size() < body.size()) ++inside;
        ++whole;
        at = open + RECORD_SIZE;
    }
    if (whole != count || broken != 0 || outOfOrder != 0) {
        return std::to_string(count - whole) + " of " + std::to_string(count) + " records missing, " +
               std::to_string(broken) + " broken, " + std::to_string(outOfOrder) + " out of order";
    }
    if (inside == 0) return "no record landed inside the body";
    if (rest.size() != body.size()) {
        return "the file without the records holds " + std::to_string(rest.size()) + " bytes, the body " +
               std::to_string(body.size());
    }
    if (rest != body) return "the file without the records differs from the body";
    return "";
}

} // namespace harness
