/*
 * Moves the calling process into another network namespace, a new one or that of a running
 * process, through a user namespace where it lacks the rights. EnterPrivateNetwork records its
 * success in inPrivateNetwork, and ShrinkSocketBuffers does nothing until that is set.
 */
#include "namespaces.h"

#include "files.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace harness {

namespace {

// Whether EnterPrivateNetwork made this process's network namespace, whose
// settings no other process shares.
bool inPrivateNetwork = false;

// A user namespace in which this user is root, for what a test may do in a
// namespace of its own (network, mounts) without root outside.
bool EnterOwnUserNamespace()
{
    // Read before unshare: in the new namespace the ids are unmapped until the maps are written.
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER) != 0) return false;
    // Without root the kernel accepts a gid_map only after setgroups is denied.
    WriteFile("/proc/self/setgroups", "deny");
    WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    return geteuid() == 0;
}

bool EnterNamespace(const std::string& path, int type)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool entered = fd >= 0 && setns(fd, type) == 0;
    if (fd >= 0) close(fd);
    return entered;
}

} // namespace

bool EnterNetworkOf(pid_t holder)
{
    std::string ns = "/proc/" + std::to_string(holder) + "/ns/";
    struct stat own, theirs;
    if (stat("/proc/self/ns/user", &own) != 0 || stat((ns + "user").c_str(), &theirs) != 0) return false;
    // Entering the user namespace one is already in fails, hence the comparison. It comes first
    // because it gives the right to enter the network namespace.
    if (own.st_ino != theirs.st_ino && !EnterNamespace(ns + "user", CLONE_NEWUSER)) return false;
    return EnterNamespace(ns + "net", CLONE_NEWNET);
}

bool EnterPrivateNetwork()
{
    if (geteuid() != 0 && !EnterOwnUserNamespace()) return false;
    if (unshare(CLONE_NEWNET) != 0) return false;
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return false;
    ifreq ifr{};
    strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = (short)(ifr.ifr_flags | IFF_UP);
    up = up && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    close(s);
    inPrivateNetwork = up;
    return up;
}

bool ShrinkSocketBuffers()
{
    if (!inPrivateNetwork) return false;
    WriteFile("/proc/sys/net/ipv4/tcp_rmem", "4096 65536 262144");
    WriteFile("/proc/sys/net/ipv4/tcp_wmem", "4096 65536 262144");
    // The kernel prints the three values with tabs, so reading them back shows whether both writes
    // took effect.
    return ReadFile("/proc/sys/net/ipv4/tcp_rmem") == "4096\t65536\t262144\n" &&
           ReadFile("/proc/sys/net/ipv4/tcp_wmem") == "4096\t65536\t262144\n";
}

} // namespace harness
