// The stored-name rule's cases, in one list: a name as a peer sends it, the
// name the receiver stores it under (its final component, after the last
// '/', '\' or ':'), and whether that names no file. common_test holds the
// rule to every case; receiver_names_test sends each to the running receiver.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace harness {

struct StoredNameCase {
    const char* label;
    std::string received;
    std::string stored;
    bool namesNoFile;
};
inline void PrintTo(const StoredNameCase& c, std::ostream* os) { *os << c.label; }

inline const std::vector<StoredNameCase>& StoredNameCases()
{
    static const std::vector<StoredNameCase> cases = {
        {"Plain", "photo", "photo", false},
        {"DirectoryParts", "dir/sub/photo.jpg", "photo.jpg", false},
        {"Absolute", "/var/tmp/photo", "photo", false},
        {"ParentDirectories", "../../photo", "photo", false},
        {"ParentDirectoriesWithBackslashes", "..\\..\\photo", "photo", false},
        {"DriveLetter", "C:photo", "photo", false},
        {"DrivePathWithBackslashes", "C:\\Users\\me\\photo.bin", "photo.bin", false},
        {"Backslashes", "..\\sub\\photo", "photo", false},
        {"AllSeparators", "a/b\\c:d", "d", false},
        {"Hidden", "dir/.hidden", ".hidden", false},
        {"ThreeDots", "...", "...", false},
        {"PercentSigns", "dir/100%_%s%n%d.txt", "100%_%s%n%d.txt", false},
        {"Cp949Bytes", "\xC7\xD1\xB1\xDB/\xC7\xD1.txt", "\xC7\xD1.txt", false},
        {"Longest", std::string(255, 'n'), std::string(255, 'n'), false},
        {"DeviceNameOfWindows", "NUL", "NUL", false}, // a plain file name on Linux
        {"Empty", "", "", true},
        {"EndsInSlash", "dir/", "", true},
        {"EndsInBackslash", "dir\\", "", true},
        {"DriveOnly", "C:", "", true},
        {"Dot", ".", ".", true},
        {"DotDot", "..", "..", true},
        {"DotAfterDirectory", "a/.", ".", true},
        {"DotDotAfterBackslash", "a\\..", "..", true},
    };
    return cases;
}

// The cases whose stored name names a file, or those whose names none.
inline std::vector<StoredNameCase> StoredNameCases(bool namesNoFile)
{
    std::vector<StoredNameCase> some;
    for (const StoredNameCase& c : StoredNameCases()) {
        if (c.namesNoFile == namesNoFile) some.push_back(c);
    }
    return some;
}

} // namespace harness
