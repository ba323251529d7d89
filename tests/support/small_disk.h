// A disk that fills: a small tmpfs for the tests that need a receiver to run
// out of room, or a file system of their own (the one way the tests make
// one; not part of harness.h, since it changes the test process's mounts).
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <cstdint>
#include <string>

namespace harness {

// A tmpfs of the given size mounted on a directory, in a mount namespace of
// this test process's own; unmounted at the end. Shared: in the mount
// namespace that the test started in instead, for a Windows receiver, whose
// files the wineserver opens, which lives there.
class SmallDisk {
public:
    SmallDisk(const std::string& at, int64_t bytes, bool shared = false) : dir(at)
    {
        if (!shared && unshare(CLONE_NEWNS) != 0) return;
        if (!shared && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
        std::string options = "size=" + std::to_string(bytes);
        mounted = mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted) umount2(dir.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted; }
    bool Grow(int64_t bytes)
    {
        std::string options = "size=" + std::to_string(bytes);
        return mount("tmpfs", dir.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
    }

private:
    std::string dir;
    bool mounted = false;
};

} // namespace harness
