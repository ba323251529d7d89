#!/usr/bin/env python3
"""The checked form's cost: a resume of the last 1 MiB of a file (1 GiB, or
--size) with and without --verify, against rsync --append-verify on the same
machine and against one read of the held part from the page cache (cat), and
a whole transfer with and without the receipt; the medians of a few rounds,
alternated, with the page cache warm, and each side's peak memory.

    bench/checked_bench.py [--bin build/linux/bin ...] [--rounds 7] [--work DIR]
                           [--size BYTES] [--resume-only] [--touch BYTES]

Given --bin more than once, each build's pair (its moorage, started for its
turn, and tugline) takes its turn in every round, in an order that
alternates, and its rows carry the build's directory.

Run as root: it gives the transfers a network namespace of their own.
"""

import argparse
import ctypes
import fcntl
import mmap
import os
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

GIB, MIB = 1 << 30, 1 << 20
libc = ctypes.CDLL(None, use_errno=True)


def private_network():
    if libc.unshare(0x40000000) != 0:
        sys.exit("needs root: no network namespace of its own")
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH22x", b"lo", 0)
        flags = struct.unpack("16sH22x", fcntl.ioctl(s, 0x8913, request))[1]
        fcntl.ioctl(s, 0x8914, struct.pack("16sH22x", b"lo", flags | 1))


def listening():
    with open("/proc/net/tcp") as table:
        return "0100007F:2328 00000000:0000 0A" in table.read()


def touch_memory(amount):
    # Before a whole transfer, outside the clock, as bench.py does: this
    # virtual machine hands freed memory back to its host and the first touch
    # of such memory is slow, so the page cache that the transfer fills takes
    # memory touched a moment before (bench/README.md, the method).
    if amount <= 0:
        return
    memory = mmap.mmap(-1, amount, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
    try:
        memory.madvise(mmap.MADV_HUGEPAGE)
        for at in range(0, amount, 2 * MIB):
            memory[at] = 1
    finally:
        memory.close()


# A small static program that runs the measured one and prints its peak
# resident size: a child of this interpreter would count the interpreter's
# pages (wait4 reports the peak of the image that exec replaced too).
PEAK_C = r"""
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
int main(int argc, char** argv) {
    pid_t pid = fork();
    if (pid == 0) { execv(argv[1], argv + 1); _exit(127); }
    int status; struct rusage usage;
    wait4(pid, &status, 0, &usage);
    fprintf(stderr, "%ld\n", usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
"""
peak = None


def build_peak(work):
    global peak
    source = os.path.join(work, "peak.c")
    with open(source, "w") as f:
        f.write(PEAK_C)
    peak = os.path.join(work, "peak")
    subprocess.run(["cc", "-O2", "-static", "-o", peak, source], check=True)


def run(argv, stdin=b"", cwd=None):
    """Seconds, peak resident KiB, exit status."""
    start = time.monotonic()
    p = subprocess.run([peak] + argv, input=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=cwd)
    seconds = time.monotonic() - start
    return seconds, int(p.stderr.split()[-1]), p.returncode


def run_together(first, second):
    """Two programs started at once: seconds until both have ended, the
    larger peak, the worse exit status."""
    start = time.monotonic()
    ps = [subprocess.Popen([peak] + argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
          for argv in (first, second)]
    outs = [p.communicate()[1] for p in ps]
    seconds = time.monotonic() - start
    return seconds, max(int(o.split()[-1]) for o in outs), max(p.returncode for p in ps)


def hold(src, dst, length):
    # What a resume appended goes again; the held part stays in the page
    # cache and no write-back of a fresh copy runs into the next clock.
    if os.path.exists(dst) and os.path.getsize(dst) >= length:
        os.truncate(dst, length)
        return
    with open(src, "rb") as f, open(dst, "wb") as out:
        left = length
        while left:
            piece = f.read(min(left, 64 * MIB))
            out.write(piece)
            left -= len(piece)
        out.flush()
        os.fsync(out.fileno())
    with open(dst, "rb") as f:  # in the page cache, as the source is
        while f.read(64 * MIB):
            pass


def serve(build):
    receiver = subprocess.Popen([os.path.join(build["bin"], "moorage")], cwd=build["dir"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(1000):
        if listening():
            break
        time.sleep(0.01)
    return receiver


def end(build, receiver):
    # The receiver's own peak: its image's high-water mark, read while it runs.
    with open("/proc/%d/status" % receiver.pid) as status:
        hwm = [int(line.split()[1]) for line in status if line.startswith("VmHWM:")][0]
    build["hwm"] = max(build["hwm"], hwm)
    receiver.terminate()
    receiver.wait()
    for _ in range(1000):
        if not listening():
            break
        time.sleep(0.01)


def ratio_line(what, pairs):
    ratios = [c / p for p, c in pairs]
    return "%s, per round: median %.3f, min %.3f, max %.3f" % (what, statistics.median(ratios), min(ratios),
                                                                max(ratios))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", action="append", help="a build's bin directory (build/linux/bin); again for another")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--work", default=None)
    ap.add_argument("--size", type=int, default=GIB, help="the file's bytes, a multiple of 64 MiB (1 GiB)")
    ap.add_argument("--resume-only", action="store_true", help="no whole transfers")
    ap.add_argument("--touch", type=int, default=8 * GIB, help="memory touched before each whole transfer (8 GiB)")
    args = ap.parse_args()
    bin_dirs = [os.path.realpath(b) for b in args.bin or ["build/linux/bin"]]
    private_network()
    load_before = os.getloadavg()
    work = tempfile.mkdtemp(prefix="checked-bench.", dir=args.work)
    try:
        build_peak(work)
        src = os.path.join(work, "src.bin")
        with open(src, "wb") as f:
            for _ in range(args.size // (64 * MIB)):
                f.write(os.urandom(64 * MIB))
        builds = []
        for number, bin_dir in enumerate(bin_dirs):
            store = os.path.join(work, "store%d" % number)
            os.mkdir(store)
            builds.append({"bin": bin_dir, "dir": store, "store": os.path.join(store, "src.bin"), "hwm": 0,
                           "label": "" if len(bin_dirs) == 1 else " [%s]" % os.path.relpath(bin_dir),
                           "tugline": os.path.join(bin_dir, "tugline")})
        answers = ("127.0.0.1 9000 %s\n" % src).encode()
        rsync = shutil.which("rsync")
        rows = {}
        size = "%d GiB" % (args.size // GIB) if args.size % GIB == 0 else "%d MiB" % (args.size // MIB)
        resume = "resume, last 1 MiB of %s" % size
        whole = "whole %s" % size
        cat = "cat of the held part > /dev/null (warm)"
        both = "the same and dd of the file's held bytes (128 KiB reads, as cat's) at once"

        def add(name, figures):
            rows.setdefault(name, []).append(figures)

        for round_number in range(args.rounds + 1):
            turns = builds if round_number % 2 == 0 else builds[::-1]
            for build in turns:
                receiver = serve(build)
                for verify in (False, True):
                    hold(src, build["store"], args.size - MIB)
                    add(resume + (", --verify" if verify else "") + build["label"],
                        run([build["tugline"]] + (["--verify"] if verify else []), answers))
                end(build, receiver)
            # What the checked resume adds at least: the held part read once.
            hold(src, builds[0]["store"], args.size - MIB)
            add(cat, run([shutil.which("cat"), builds[0]["store"]]))
            # Both sides read their held bytes at the same time, through one
            # memory: the two reads at once.
            add(both, run_together([shutil.which("cat"), builds[0]["store"]],
                                   [shutil.which("dd"), "if=" + src, "of=/dev/null", "bs=128K",
                                    "count=%d" % ((args.size - MIB) // (128 << 10)), "status=none"]))
            if rsync:
                copy = os.path.join(work, "copy.bin")
                hold(src, copy, args.size - MIB)
                add("rsync --append-verify, the same", run([rsync, "--append-verify", src, copy]))
            if args.resume_only:
                continue
            # The order alternates: the run after another one's unlink of
            # 1 GiB in the page cache is not the same run.
            for build in turns:
                receiver = serve(build)
                for verify in (False, True) if round_number % 2 == 0 else (True, False):
                    os.unlink(build["store"])
                    touch_memory(args.touch)
                    add(whole + (", --verify (receipt)" if verify else "") + build["label"],
                        run([build["tugline"]] + (["--verify"] if verify else []), answers))
                end(build, receiver)
        print("| what | median s | min s | max s | sender peak KiB |")
        print("|---|---|---|---|---|")
        for name, figures in rows.items():
            times = [f[0] for f in figures[1:]]
            codes = {f[2] for f in figures}
            print("| %s | %.3f | %.3f | %.3f | %d |%s" % (name, statistics.median(times), min(times), max(times),
                                                        max(f[1] for f in figures),
                                                        "" if codes == {0} else " exit %s" % codes))
        print()
        times = {name: [f[0] for f in figures[1:]] for name, figures in rows.items()}
        for build in builds:
            label = build["label"]
            print(ratio_line("%s, --verify against without%s" % (resume, label),
                             zip(times[resume + label], times[resume + ", --verify" + label])))
            # From 2 GiB on the resume without --verify is checked too: the
            # bound is then the reads alone (an unchecked 1 MiB tail takes
            # about 5 ms, the 1 GiB run's figure).
            unchecked = args.size < 2 * GIB
            for reads, named in ((cat, "cat of the held part"), (both, "both reads at once")):
                tail = times[resume + label] if unchecked else [0.0] * len(times[reads])
                bound = [c + p for c, p in zip(times[reads], tail)]
                print(ratio_line("%s, --verify against %s%s%s" % (resume, named, " + the unchecked resume"
                                                                  if unchecked else "", label),
                                 zip(bound, times[resume + ", --verify" + label])))
            if not args.resume_only:
                print(ratio_line("%s, --verify against without%s" % (whole, label),
                                 zip(times[whole + label], times[whole + ", --verify (receipt)" + label])))
        for build in builds[1:]:
            first = builds[0]["label"]
            for name in (resume + ", --verify",) + (() if args.resume_only else (whole + ", --verify (receipt)",)):
                print(ratio_line("%s%s against%s" % (name, build["label"], first),
                                 zip(times[name + first], times[name + build["label"]])))
        print("receiver peak (VmHWM), KiB: %s; load average before and after: %s, %s"
              % (", ".join("%d%s" % (b["hwm"], b["label"]) for b in builds), load_before, os.getloadavg()))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
