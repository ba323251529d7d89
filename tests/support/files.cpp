/*
 * Gives tests a scratch directory that lives as long as its object, whole-file reads and writes,
 * size checks and sorted listings. Trouble with reading, sizing or listing shows in the result
 * (empty text, -1, an empty list), while a failed mkdtemp throws. The wait for growth polls
 * FileSize, so a file that is not there yet counts as too small.
 */
#include "files.h"

#include "waiting.h"

#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace harness {

TempDir::TempDir()
{
    char tmpl[] = "/tmp/moorage-test-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

TempDir::~TempDir()
{
    std::string cmd = "rm -rf '" + path + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path.c_str());
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), (std::streamsize)content.size());
}

bool FileExists(const std::string& path)
{
    // lstat does not follow links, so a symbolic link whose target is gone still counts as
    // existing.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

int64_t FileSize(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return (int64_t)st.st_size;
}

bool WaitForFileSize(const std::string& path, int64_t size, int timeoutMs, int pollMs)
{
    Clock::time_point start = Clock::now();
    // A missing file measures -1, so even a wait for size 0 lasts until the file is there.
    while (FileSize(path) < size) {
        if (MsSince(start) > timeoutMs) return false;
        if (pollMs == 0) {
            sched_yield();
        } else {
            Pause(pollMs);
        }
    }
    return true;
}

std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace harness
