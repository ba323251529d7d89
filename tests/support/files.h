// Files and directories the tests make and look at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace harness {

// A temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path; }
    std::string File(const std::string& name) const { return path + "/" + name; }

private:
    std::string path;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);
int64_t FileSize(const std::string& path); // -1 when missing
// Waits until the file holds at least size bytes, looking every pollMs (0:
// as closely as the scheduler lets it); false after timeoutMs.
bool WaitForFileSize(const std::string& path, int64_t size, int timeoutMs, int pollMs);
// The names in a directory but "." and "..", sorted; none when it cannot be read.
std::vector<std::string> Entries(const std::string& dir);

} // namespace harness
