/* bench/launch.c: how bench/bench.py starts a measured program.
 *
 *   launch GO REPORT DIR PROGRAM [ARGS...]
 *
 * Forks a child that changes to DIR and waits for one byte on the file
 * descriptor GO before it executes PROGRAM; the launcher writes the child's
 * pid (a 4-byte int) to the descriptor REPORT and ends at once. The driver is
 * the subreaper of what it starts, so the child becomes the driver's own: it
 * reads the program's CPU time and peak memory from wait4, and starts its
 * clock just before the byte, so that the clock holds the program and not the
 * fork.
 *
 * Why a launcher at all: a process's peak resident size, as wait4 reports it,
 * counts the memory of the process image it replaced at exec, and a child
 * forked or spawned by the driver itself would carry the interpreter's ten
 * megabytes. Built static (cc -O2 -static), this launcher holds a few hundred
 * KiB, less than any program it starts. */
#define _GNU_SOURCE
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 5) return 2;
    int go = atoi(argv[1]);
    int report = atoi(argv[2]);
    pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        char byte;
        close(report);
        if (chdir(argv[3]) != 0) _exit(126);
        if (read(go, &byte, 1) != 1) _exit(125);
        close(go);
        execvp(argv[4], argv + 4);
        _exit(127);
    }
    int n = (int)pid;
    return write(report, &n, sizeof n) == (ssize_t)sizeof n ? 0 : 1;
}
