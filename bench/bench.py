#!/usr/bin/env python3
"""The benchmark driver: moorage, tugline and regatta against the limit probes,
nc and socat over loopback (through SSH: bench/ssh_bench.py).

Run as root (the driver makes network namespaces of its own):

    bench/bench.py large     1 GiB, each transfer in a fresh namespace
    bench/bench.py small     4 KiB, 64 KiB, 1 MiB into one running moorage
    bench/bench.py resume    the last 1 MiB of a 1 GiB file against a 1 MiB file
    bench/bench.py startup   each program's start up to its first failure
    bench/bench.py huge      4 GiB against the probes, memory from 4 KiB up
    bench/bench.py memory    the peak memory of each program, 4 KiB to 4 GiB
    bench/bench.py report    4 KiB to 1 GiB: report.md, report.csv, plot
    bench/bench.py all       large, small, resume and startup

bench/README.md tells the method; `bench/bench.py COMMAND -h` the settings.
"""

import argparse
import atexit
import csv
import ctypes
import fcntl
import itertools
import mmap
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
KIB, MIB, GIB = 1 << 10, 1 << 20, 1 << 30
PORT = 9000
# Where the other listeners go while moorage holds 9000.
SIDE_PORT = 9001
NAME_BLOCK = 256
# The pieces of the probe that copies and appends, on both of its ends.
APPEND_PIECE = MIB
# What the measured programs find in their environment: nothing of ours.
ENV = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}

# The receiver's and the senders' lines that the driver looks for, in both
# builds' encodings.
END_LINE = "파일 받기 종료"
RECEIVED = "파일을 모두 다운로드 하였음!"
SENT = "파일 전송 완료!: {} 바이트"


def encoded(text):
    return text.encode("cp949"), text.encode("utf-8")


def occurrences(data, text):
    return max(data.count(form) for form in encoded(text))


def shown(data):
    for code in ("utf-8", "cp949"):
        try:
            return data.decode(code).strip()
        except UnicodeDecodeError:
            pass
    return repr(data)


class Failure(Exception):
    pass


# ---------------------------------------------------------------- the machine

libc = ctypes.CDLL(None, use_errno=True)
CLONE_NEWNS, CLONE_NEWNET = 0x00020000, 0x40000000


def unshare(flags):
    if libc.unshare(flags) != 0:
        raise OSError(ctypes.get_errno(), "unshare")


def fresh_network():
    """Moves the driver, and what it starts from now on, into a network
    namespace of its own whose loopback is up: nothing else meets its ports."""
    unshare(CLONE_NEWNET)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH22x", b"lo", 0)
        flags = struct.unpack("16sH22x", fcntl.ioctl(s, 0x8913, request))[1]  # SIOCGIFFLAGS
        fcntl.ioctl(s, 0x8914, struct.pack("16sH22x", b"lo", flags | 1))  # SIOCSIFFLAGS, IFF_UP


def listens(address, port):
    key = "%s:%04X 00000000:0000 0A" % (socket.inet_aton(address)[::-1].hex().upper(), port)
    with open("/proc/net/tcp") as table:
        return key in table.read()


def wait_until(condition, what, proc=None, seconds=10.0):
    deadline = time.monotonic() + seconds
    while not condition():
        if proc is not None and proc.ended():
            raise Failure("%s ended before %s: %s" % (proc.name, what, proc.error_text()))
        if time.monotonic() > deadline:
            raise Failure("no %s within %.0f s" % (what, seconds))
        time.sleep(0.0002)


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def now():
    return time.perf_counter_ns()


# ------------------------------------------------------------- the processes

class Proc:
    """A measured program, started through the launcher: forked and waiting
    for its go byte until start(), the driver's own child from then on."""

    live = {}
    serial = itertools.count()

    def __init__(self, ctx, name, argv, stdin=None, stdout=None, cwd=None, pipe=False, append=False):
        self.name, self.log, self.status, self.ru = name, b"", None, None
        self.err_path = os.path.join(ctx.tmp, "stderr-%d" % next(Proc.serial))
        go_r, go_w = os.pipe()
        report_r, report_w = os.pipe()
        out_r = out_w = None
        actions = [(os.POSIX_SPAWN_OPEN, 0, stdin or "/dev/null", os.O_RDONLY, 0),
                   (os.POSIX_SPAWN_OPEN, 2, self.err_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
                   (os.POSIX_SPAWN_DUP2, go_r, 3), (os.POSIX_SPAWN_DUP2, report_w, 4)]
        if pipe:
            out_r, out_w = os.pipe()
            actions.append((os.POSIX_SPAWN_DUP2, out_w, 1))
        else:
            mode = os.O_APPEND if append else 0
            actions.append((os.POSIX_SPAWN_OPEN, 1, stdout or "/dev/null",
                            os.O_WRONLY | os.O_CREAT | os.O_TRUNC | mode, 0o644))
        launcher = os.posix_spawn(ctx.launch, [ctx.launch, "3", "4", cwd or ctx.tmp] + argv, ENV,
                                  file_actions=actions)
        for fd in (go_r, report_w, out_w):
            if fd is not None:
                os.close(fd)
        pid = os.read(report_r, 4)
        os.close(report_r)
        os.waitpid(launcher, 0)
        if len(pid) != 4:
            raise Failure("could not start %s" % argv[0])
        self.pid = int.from_bytes(pid, sys.byteorder)
        self.pidfd = os.pidfd_open(self.pid)
        self.go, self.out = go_w, out_r
        Proc.live[self.pid] = self

    def start(self):
        os.write(self.go, b"g")
        os.close(self.go)
        self.go = None

    def ended(self):
        return self.status is not None or select.select([self.pidfd], [], [], 0)[0] != []

    def cpu_ns(self):
        """CPU time so far (user and system, to the nanosecond)."""
        with open("/proc/%d/schedstat" % self.pid) as f:
            return int(f.read().split()[0])

    def peak_kib(self):
        with open("/proc/%d/status" % self.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0

    def reset_peak(self):
        with open("/proc/%d/clear_refs" % self.pid, "w") as f:
            f.write("5")

    def idle(self):
        """Whether it sleeps (as moorage does in accept)."""
        with open("/proc/%d/stat" % self.pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "S"

    def reap(self):
        _, status, self.ru = os.wait4(self.pid, 0)
        self.status = os.waitstatus_to_exitcode(status)
        os.close(self.pidfd)
        if self.go is not None:
            os.close(self.go)
        Proc.live.pop(self.pid, None)

    def total_cpu_ns(self):
        return int((self.ru.ru_utime + self.ru.ru_stime) * 1e9)

    def end(self):
        if self.status is None:
            os.kill(self.pid, signal.SIGTERM)
            self.reap()
        if self.out is not None:
            os.close(self.out)
            self.out = None

    def read_out(self):
        data = os.read(self.out, 65536)
        self.log += data
        return data

    def error_text(self):
        try:
            with open(self.err_path, "rb") as f:
                return shown(f.read()) or "exit %s" % self.status
        except OSError:
            return ""

    @staticmethod
    def end_all():
        for proc in list(Proc.live.values()):
            try:
                proc.end()
            except OSError:
                pass


class Receiver:
    """A listening receiver and its CPU time when it began to listen; moorage
    is read through its output, the others end with their connection."""

    def __init__(self, proc, address="127.0.0.1", port=PORT, moorage=False):
        self.proc, self.moorage = proc, moorage
        proc.start()
        wait_until(lambda: listens(address, port), "listener on %s:%d" % (address, port), proc)
        self.mark()

    def mark(self):
        self.cpu_at = self.proc.cpu_ns()
        self.ends_seen = occurrences(self.proc.log, END_LINE)
        self.log_at = len(self.proc.log)
        if self.moorage:
            self.proc.reset_peak()

    def lines(self):
        return self.proc.log[self.log_at:]

    def figures(self):
        """CPU since mark() and peak memory, once its connection is done."""
        if self.moorage:
            wait_until(self.proc.idle, "moorage back in accept", self.proc)
            return self.proc.cpu_ns() - self.cpu_at, self.proc.peak_kib()
        return self.proc.total_cpu_ns() - self.cpu_at, self.proc.ru.ru_maxrss


def measure(sender, receiver, before_sender=None, timeout=600.0):
    """Starts the clock, the sender (after before_sender, which runs inside the
    clock) and waits until both peers are done: the sender has ended and the
    receiver has ended, or printed its end line. Returns the nanoseconds."""
    poll = select.poll()
    waiting = {sender.pidfd: "sender"}
    if receiver is not None:
        key = receiver.proc.out if receiver.moorage else receiver.proc.pidfd
        waiting[key] = "receiver"
    for fd in waiting:
        poll.register(fd, select.POLLIN)
    done = {} if receiver is not None else {"receiver": 0}
    start = now()
    if before_sender is not None:
        before_sender()
    sender.start()
    deadline = start + int(timeout * 1e9)
    while len(done) < 2:
        left = (deadline - now()) // 1000000
        if left <= 0:
            if sender.status:
                raise Failure("%s failed: %s" % (sender.name, sender.error_text()))
            raise Failure("%s: no end within %.0f s" % (sender.name, timeout))
        for fd, _ in poll.poll(max(1, left)):
            t = now()
            role = waiting[fd]
            if role == "sender":
                sender.reap()
                done["sender"] = t
                poll.unregister(fd)
                if sender.status != 0:
                    # A failed sender: the receiver gets a moment to finish.
                    deadline = min(deadline, t + 2 * 10**9)
            elif receiver.moorage:
                if not receiver.proc.read_out():
                    raise Failure("moorage ended: %s" % receiver.proc.error_text())
                if occurrences(receiver.proc.log, END_LINE) > receiver.ends_seen:
                    done["receiver"] = t
                    poll.unregister(fd)
            else:
                receiver.proc.reap()
                done["receiver"] = t
                poll.unregister(fd)
    if sender.status != 0:
        raise Failure("%s failed: %s" % (sender.name, sender.error_text()))
    return max(done.values()) - start


# --------------------------------------------------------------- the context

class Context:
    """The settings, the scratch directory and the tools built for the run."""

    def __init__(self, args):
        self.args = args
        self.bin = os.path.realpath(args.bin)
        self.moorage_bin = os.path.realpath(args.moorage_bin) if args.moorage_bin else None
        self.tmp = tempfile.mkdtemp(prefix="bench.", dir=args.scratch)
        self.out = os.path.realpath(args.out)
        os.makedirs(self.out, exist_ok=True)
        self.launch = self.build("launch", "-static")
        self.probe = self.build("probe")
        self.files = {}

    def build(self, name, *flags):
        target = os.path.join(self.tmp, name)
        if subprocess.run(["cc", "-O2", *flags, "-o", target, os.path.join(HERE, name + ".c")]).returncode:
            raise Failure("cc %s could not build bench/%s.c (static: the C library's libc.a, libc6-dev)"
                          % (" ".join(flags), name))
        return target

    def file(self, size, sparse=False):
        """A file of random bytes (or a sparse one), made once per run."""
        key = (size, sparse)
        if key not in self.files:
            path = os.path.join(self.tmp, "%s%d.bin" % ("sparse-" if sparse else "body-", size))
            with open(path, "wb") as f:
                if sparse:
                    f.truncate(size)
                else:
                    left = size
                    while left:
                        piece = min(left, 16 * MIB)
                        f.write(os.urandom(piece))
                        left -= piece
            self.files[key] = path
        return self.files[key]

    def stream(self, src, size):
        """The bytes a sender puts on the wire: name block, count, body."""
        path = src + ".stream"
        if not os.path.exists(path):
            with open(path, "wb") as f:
                f.write(os.path.basename(src).encode().ljust(NAME_BLOCK, b"\0"))
                f.write(struct.pack("<i", size))
                with open(src, "rb") as body:
                    shutil.copyfileobj(body, f, 16 * MIB)
        return path

    def answers(self, port, src):
        path = os.path.join(self.tmp, "answers-%d-%s" % (port, os.path.basename(src)))
        with open(path, "w") as f:
            f.write("127.0.0.1 %d %s\n" % (port, src))
        return path

    def dir(self, name):
        path = os.path.join(self.tmp, name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path


def touch_memory(ctx, size):
    """Before a large transfer, outside the clock: takes --touch bytes of
    fresh memory in 2 MiB pages, writes to each and gives it back. This
    virtual machine hands freed memory back to its host, and the first touch
    of such memory is slow; the page cache that a large transfer fills then
    takes memory that was touched a moment ago, for every tool alike."""
    amount = ctx.args.touch
    if amount <= 0 or size < ctx.args.touch_from:
        return
    huge = 2 * MIB
    memory = mmap.mmap(-1, amount, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
    try:
        memory.madvise(mmap.MADV_HUGEPAGE)
        for at in range(0, amount, huge):
            memory[at] = 1
    finally:
        memory.close()


def same(a, b, start=0):
    """Whether file b holds what file a holds (from start on)."""
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    if os.path.getsize(a) - start <= 64 * MIB:
        with open(a, "rb") as x, open(b, "rb") as y:
            x.seek(start)
            y.seek(start)
            return x.read() == y.read()
    return subprocess.run(["cmp", "-s", "-i", str(start), a, b]).returncode == 0


def hold(stored, src, held):
    """Leaves in the stored file the first held bytes of src (none: no file)."""
    if held == 0:
        if os.path.exists(stored):
            os.unlink(stored)
        return
    if os.path.exists(stored) and os.path.getsize(stored) >= held:
        os.truncate(stored, held)
        return
    with open(src, "rb") as f, open(stored, "wb") as out:
        left = held
        while left:
            piece = f.read(min(left, 16 * MIB))
            out.write(piece)
            left -= len(piece)


# ----------------------------------------------------------------- the tools

class Tool:
    """One way of moving a job's file: a kind, the build of our programs it
    uses, and the job (the file, and how much of it the receiver holds)."""

    OURS = ("tugline", "regatta", "nc-moorage")
    LABELS = {"tugline": "tugline → moorage", "regatta": "regatta → moorage",
              "nc-moorage": "nc -N → moorage", "probe": "limit probe (sendfile → splice)",
              "probe-copy": "probe (read+send → splice)",
              "probe-append": "probe (read+send → recv+write, appending)",
              "probe-append-256k": "the same in 256 KiB pieces",
              "nc": "nc -N → nc -l", "socat": "socat → socat", "cat": "cat file > copy"}

    def __init__(self, kind, bin_dir, src, held=0, name=None):
        self.kind, self.bin, self.src, self.held = kind, bin_dir, src, held
        self.size = os.path.getsize(src)
        self.name = name or kind

    def ours(self):
        return self.kind in Tool.OURS


def parse_tools(ctx, listed, src, kinds=None):
    """Tools from "tugline,regatta:build/old/bin,probe": a kind, and after a
    colon the bin directory of our programs to take (named after it:
    regatta@old)."""
    tools = []
    for item in listed.split(","):
        kind, _, bin_dir = item.partition(":")
        kinds = kinds or Tool.LABELS
        if kind not in kinds:
            raise SystemExit("bench: no tool %s (%s)" % (kind, ", ".join(kinds)))
        name = kind
        if bin_dir:
            parts = bin_dir.rstrip("/").split("/")
            name = "%s@%s" % (kind, parts[-2] if parts[-1] == "bin" and len(parts) > 1 else parts[-1])
            bin_dir = os.path.realpath(bin_dir)
        tools.append(Tool(kind, bin_dir or ctx.bin, src, name=name))
    return tools


def moorage_of(ctx, tool):
    return os.path.join(ctx.moorage_bin or tool.bin, "moorage")


def start_moorage(ctx, store, program):
    proc = Proc(ctx, "moorage", [program], cwd=store, pipe=True)
    return Receiver(proc, moorage=True)


def one_transfer(ctx, tool, shared=None):
    """One timed transfer of the tool's job. With shared (a running moorage
    and its store, in the namespace of the series) the programs send into it
    and the other listeners take SIDE_PORT; otherwise the transfer gets a
    fresh namespace and a receiver of its own. Returns the figures."""
    run = ctx.dir("run")
    own = shared is None
    touch_memory(ctx, tool.size)
    if own:
        fresh_network()
    port = PORT if own or tool.ours() else SIDE_PORT
    receiver = None
    stored = None
    if tool.ours():
        store = ctx.dir("store") if own else shared[1]
        stored = os.path.join(store, os.path.basename(tool.src))
        hold(stored, tool.src, tool.held)
        if own:
            receiver = start_moorage(ctx, store, moorage_of(ctx, tool))
        else:
            receiver = shared[0]
            receiver.mark()
    copy = os.path.join(run, "copy")
    out = os.path.join(run, "sender.out")
    if tool.kind in ("tugline", "regatta"):
        sender = Proc(ctx, tool.kind, [os.path.join(tool.bin, tool.kind)],
                      stdin=ctx.answers(port, tool.src), stdout=out)
    elif tool.kind == "nc-moorage":
        sender = Proc(ctx, "nc", ["nc", "-N", "127.0.0.1", str(port)], stdin=ctx.stream(tool.src, tool.size))
    elif tool.kind == "cat":
        sender = Proc(ctx, "cat", ["cat", tool.src], stdout=copy)
    else:
        listen, send = {
            "probe": ([ctx.probe, "receive", str(port)], [ctx.probe, "send", str(port)]),
            "probe-copy": ([ctx.probe, "receive", str(port)], [ctx.probe, "copy", str(port)]),
            "probe-append": ([ctx.probe, "append", str(port), str(APPEND_PIECE)],
                             [ctx.probe, "copy", str(port), str(APPEND_PIECE)]),
            "probe-append-256k": ([ctx.probe, "append", str(port), str(256 * KIB)],
                                  [ctx.probe, "copy", str(port), str(256 * KIB)]),
            "nc": (["nc", "-l", "127.0.0.1", str(port)], ["nc", "-N", "127.0.0.1", str(port)]),
            "socat": (["socat", "-u", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % port, "STDOUT"],
                      ["socat", "-u", "STDIN", "TCP:127.0.0.1:%d" % port]),
        }[tool.kind]
        receiver = Receiver(Proc(ctx, listen[0], listen, stdout=copy, append=tool.kind.startswith("probe-append")),
                            port=port)
        sender = Proc(ctx, send[0], send, stdin=tool.src)
    try:
        wall = measure(sender, receiver)
        rcv_cpu, rcv_kib = receiver.figures() if receiver else (0, 0)
    finally:
        if receiver is not None and (own or not receiver.moorage):
            receiver.proc.end()
    check(tool, receiver, stored or copy, out)
    if stored is None or tool.held == 0:
        os.unlink(stored or copy)
    return {"wall": wall, "cpu": sender.total_cpu_ns() + rcv_cpu, "snd_cpu": sender.total_cpu_ns(),
            "rcv_cpu": rcv_cpu, "snd_kib": sender.ru.ru_maxrss, "rcv_kib": rcv_kib}


def check(tool, receiver, stored, out):
    """Outside the clock: what each side said, and the stored bytes."""
    if tool.ours():
        lines = receiver.lines()
        if occurrences(lines, RECEIVED) != 1:
            raise Failure("%s: moorage did not report success: %s" % (tool.name, shown(lines)))
    if tool.kind in ("tugline", "regatta"):
        with open(out, "rb") as f:
            said = f.read()
        if not any(t in said for t in encoded(SENT.format(tool.size - tool.held))):
            raise Failure("%s: no completion line for %d bytes" % (tool.name, tool.size - tool.held))
    if not same(tool.src, stored, tool.held):
        raise Failure("%s: %s differs from %s" % (tool.name, stored, tool.src))


# ---------------------------------------------------------------- the series

def percentile(values, p):
    v = sorted(values)
    k = (len(v) - 1) * p
    i = int(k)
    return v[i] if i + 1 >= len(v) else v[i] + (v[i + 1] - v[i]) * (k - i)


def spread(values, digits=3):
    return "%.*f (%.*f–%.*f)" % (digits, percentile(values, 0.5), digits, percentile(values, 0.1),
                                 digits, percentile(values, 0.9))


def default_ratios(tools):
    """Each of our tools against every other tool; between two builds of one
    program, the later listed against the earlier."""
    pairs = []
    for a in tools:
        for b in tools:
            if a is b:
                continue
            if a.ours() and not b.ours():
                pairs.append((a.name, b.name))
            elif a.kind == b.kind and tools.index(a) > tools.index(b):
                pairs.append((a.name, b.name))
    return pairs


class Series:
    """Rounds of transfers, each tool once a round, one warm-up round first;
    on all cores, then pinned, as --cores-rounds says."""

    def __init__(self, ctx, title, tools, rounds, shared=False, ratios=None, run=one_transfer):
        self.ctx, self.title, self.tools, self.rounds = ctx, title, tools, rounds
        self.shared, self.run = shared, run
        self.ratios = ratios if ratios is not None else default_ratios(tools)
        self.records = []

    def go(self):
        for pinned in passes(self.ctx.args):
            self.one_pass(pinned)
        return self

    def one_pass(self, pinned):
        ctx = self.ctx
        cores = pin(ctx.args, pinned)
        print("\n## %s, %s; load %s" % (self.title, cores, load()), flush=True)
        cycle = len(rotation(len(self.tools)))
        if self.rounds % cycle:
            print("# %d rounds are not whole cycles of the rotation (%d rounds each): slots and"
                  " predecessors are not quite balanced" % (self.rounds, cycle))
        shared = None
        if self.shared:
            fresh_network()
            program = os.path.join(ctx.moorage_bin or self.tools[0].bin, "moorage")
            store = ctx.dir("shared-store")
            shared = (start_moorage(ctx, store, program), store)
        try:
            for r in range(self.rounds + 1):
                order = self.order(r)
                for tool in order:
                    figures = self.run(ctx, tool, shared)
                    if r > 0:
                        figures.update(tool=tool.name, round=r, cores=cores, load=load())
                        self.records.append(figures)
        finally:
            if shared:
                shared[0].proc.end()
        self.show(cores)
        print("# load at the end: %s" % load(), flush=True)

    def order(self, r):
        """The tools in the order of round r (0 the warm-up): what one
        transfer leaves behind (memory to take back, a file system to settle)
        falls on the next, so the rounds rotate (rotation()) to give every
        tool each slot and each predecessor equally often."""
        rows = rotation(len(self.tools))
        return [self.tools[i] for i in rows[(r - 1) % len(rows)]]

    def of(self, name, cores):
        return [r for r in self.records if r["tool"] == name and r["cores"] == cores]

    def show(self, cores):
        scale, unit = (1e9, "s") if max(r["wall"] for r in self.records) > 1e9 else (1e6, "ms")
        print("%-34s %26s %26s %7s %7s" % ("per transfer, median (p10–p90)", "wall " + unit,
                                            "CPU " + unit, "snd KiB", "rcv KiB"))
        for tool in self.tools:
            rows = self.of(tool.name, cores)
            print("%-34s %26s %26s %7d %7d" % (
                tool.name, spread([r["wall"] / scale for r in rows]), spread([r["cpu"] / scale for r in rows]),
                max(r["snd_kib"] for r in rows), max(r["rcv_kib"] for r in rows)))
        print("%-34s %26s %26s" % ("per-round ratio, median (p10–p90)", "wall", "CPU"))
        for a, b in self.ratios:
            pairs = list(zip(self.of(a, cores), self.of(b, cores)))
            print("%-34s %26s %26s" % ("%s / %s" % (a, b), spread([x["wall"] / y["wall"] for x, y in pairs]),
                                       spread([x["cpu"] / y["cpu"] for x, y in pairs])))

    def ratio(self, a, b, cores, key="wall"):
        pairs = list(zip(self.of(a, cores), self.of(b, cores)))
        return percentile([x[key] / y[key] for x, y in pairs], 0.5)

    def save(self, name):
        path = os.path.join(self.ctx.out, name + ".csv")
        keys = ["tool", "cores", "round", "wall", "cpu", "snd_cpu", "rcv_cpu", "snd_kib", "rcv_kib", "load"]
        keys += sorted({k for r in self.records for k in r} - set(keys))
        with open(path, "w", newline="") as f:
            out = csv.writer(f)
            out.writerow(keys)
            for r in self.records:
                out.writerow([r.get(k, "") for k in keys])
        print("# every transfer: %s" % path)


def rotation(n):
    """The orders of a cycle of rounds, as indices: a balanced Latin square
    (Williams's), in which each of the n tools stands in each slot once and
    follows each other tool once within a round; for an odd n the square and
    its mirror, 2n rounds. Whole cycles of rounds balance it fully."""
    first, low, high = [0], 1, n - 1
    while len(first) < n:
        first.append(low)
        low += 1
        if len(first) < n:
            first.append(high)
            high -= 1
    rows = [[(i + r) % n for i in first] for r in range(n)]
    return rows if n % 2 == 0 else rows + [row[::-1] for row in rows]


def passes(args):
    return {"all": [False, True], "free": [False], "pinned": [True]}[args.cores_rounds]


def pin(args, pinned):
    """Pins the driver, and so all it starts, to --cores, or frees it."""
    cores = parse_cores(args.cores) if pinned else set(range(os.cpu_count()))
    os.sched_setaffinity(0, cores)
    return "cores %s" % args.cores if pinned else "all %d cores" % os.cpu_count()


def parse_cores(text):
    cores = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cores.update(range(int(first), int(last or first) + 1))
    return cores


SENDER_PEAK_KIB = 2048
RECEIVER_PEAK_KIB = 2560


def goals(series, cores, tools):
    """The goals of the large transfers: at most 1.05 times the wall time of
    the probe that copies and appends (the median of the per-round ratios),
    at most 2 MiB of peak memory for a sender and 2.5 MiB for moorage; the
    ratio to the probe of the kernel's shortcuts beside them. Each line ends
    with the row of bench/README.md's table."""
    present = {t.kind for t in series.tools}
    for tool in tools:
        rows = series.of(tool.name, cores)
        snd, rcv = max(r["snd_kib"] for r in rows), max(r["rcv_kib"] for r in rows)
        line = "goal %-26s %s:" % (tool.name, cores)
        cells = [human(tool.size), cores.replace("all ", "").replace(" cores", "").replace("cores ", ""),
                 tool.name]
        for probe in ("probe-append", "probe"):
            if probe not in present:
                cells.append("-")
                continue
            pairs = list(zip(series.of(tool.name, cores), series.of(probe, cores)))
            ratios = [x["wall"] / y["wall"] for x, y in pairs]
            ratio = percentile(ratios, 0.5)
            cells.append(spread(ratios, 2))
            if probe == "probe-append":
                line += " wall/probe-append %.3f %s 1.05," % (ratio, "<=" if ratio <= 1.05 else "> ")
            else:
                line += " (wall/probe %.3f)" % ratio
        cells += ["%d" % snd, "%d" % rcv]
        print(line + " peak %d KiB %s %d, moorage %d KiB %s %d" % (
            snd, "<=" if snd <= SENDER_PEAK_KIB else "> ", SENDER_PEAK_KIB,
            rcv, "<=" if rcv <= RECEIVER_PEAK_KIB else "> ", RECEIVER_PEAK_KIB))
        print("| " + " | ".join(cells) + " |")


# -------------------------------------------------------------- the commands

def cmd_large(ctx):
    src = ctx.file(ctx.args.size)
    tools = parse_tools(ctx, ctx.args.tools, src)
    print("# %d bytes, %d rounds after one warm-up round, each transfer in a namespace of its own"
          % (ctx.args.size, ctx.args.pairs))
    series = Series(ctx, "large", tools, ctx.args.pairs)
    for pinned in passes(ctx.args):
        series.one_pass(pinned)
        if any(t.kind in ("probe", "probe-append") for t in tools):
            goals(series, pin(ctx.args, pinned), [t for t in tools if t.kind in ("tugline", "regatta")])
    series.save("large")
    return series


def cmd_small(ctx):
    for size in ctx.args.sizes:
        src = ctx.file(size)
        tools = parse_tools(ctx, ctx.args.tools, src)
        rounds = ctx.args.pairs if size < MIB else max(ctx.args.pairs // 2, 1)
        print("\n# %d bytes: %d rounds, one moorage for all of them (the stored file removed"
              " between transfers, outside the clock)" % (size, rounds))
        Series(ctx, "%d bytes" % size, tools, rounds, shared=True).go().save("small-%d" % size)


def cmd_resume(ctx):
    body = ctx.file(ctx.args.size)
    tail = ctx.file(ctx.args.tail)
    tools = [Tool("tugline", ctx.bin, body, ctx.args.size - ctx.args.tail, name="resume-tail"),
             Tool("tugline", ctx.bin, tail, name="whole-small")]
    print("\n# resume-tail: moorage holds all but the last %d bytes of a %d-byte file (put back"
          " outside the clock); whole-small: a %d-byte file, moorage holds none of it"
          % (ctx.args.tail, ctx.args.size, ctx.args.tail))
    series = Series(ctx, "resume", tools, ctx.args.pairs, shared=True,
                    ratios=[("resume-tail", "whole-small")]).go()
    series.save("resume")


def cmd_startup(ctx):
    """Each program from its start to its end at its first failure, against
    nc the same: the senders with no answers (they end at the address
    prompt) against nc to a port nobody listens on; moorage with its port
    taken against nc -l the same."""
    fresh_network()
    holder = start_moorage(ctx, ctx.dir("holder"), os.path.join(ctx.bin, "moorage"))
    cases = {"tugline": [os.path.join(ctx.bin, "tugline")], "regatta": [os.path.join(ctx.bin, "regatta")],
             "nc 127.0.0.1 9": ["nc", "127.0.0.1", "9"], "moorage": [os.path.join(ctx.bin, "moorage")],
             "nc -l 127.0.0.1 9000": ["nc", "-l", "127.0.0.1", "9000"]}

    def run(ctx, tool, shared):
        proc = Proc(ctx, tool.name, cases[tool.name])
        start = now()
        proc.start()
        os.waitid(os.P_PIDFD, proc.pidfd, os.WEXITED | os.WNOWAIT)
        wall = now() - start
        proc.reap()
        return {"wall": wall, "cpu": proc.total_cpu_ns(), "snd_cpu": proc.total_cpu_ns(), "rcv_cpu": 0,
                "snd_kib": proc.ru.ru_maxrss, "rcv_kib": 0}

    tools = [Tool(name, ctx.bin, os.devnull, name=name) for name in cases]
    ratios = [("tugline", "nc 127.0.0.1 9"), ("regatta", "nc 127.0.0.1 9"), ("moorage", "nc -l 127.0.0.1 9000")]
    try:
        series = Series(ctx, "start-up", tools, ctx.args.pairs, ratios=ratios, run=run)
        series.one_pass(False)
    finally:
        holder.proc.end()
    series.save("startup")


def cmd_huge(ctx):
    """4 GiB against the probe on the same file, and the peak memory of each
    program from 4 KiB up. Programs that refuse a file of that size are
    reported as such."""
    size = ctx.args.size
    src = ctx.file(size, sparse=ctx.args.sparse)
    print("# %d bytes (%s), %d rounds after one warm-up round" % (
        size, "sparse" if ctx.args.sparse else "random bytes", ctx.args.pairs))
    refused = {}
    for kind in ("tugline", "regatta"):
        try:
            one_transfer(ctx, Tool(kind, ctx.bin, src))
        except Failure as failure:
            refused[kind] = str(failure)
            print("%s refuses a %d-byte file: %s" % (kind, size, failure))
    if refused:
        print("# NOT MEASURED: the programs do not move files of 2 GiB or more yet; the probe alone:")
    ours = [Tool(kind, ctx.bin, src) for kind in ("tugline", "regatta") if kind not in refused]
    tools = ours + [Tool(kind, ctx.bin, src) for kind in ("probe", "probe-append")]
    series = Series(ctx, "%d bytes" % size, tools, ctx.args.pairs)
    for pinned in passes(ctx.args):
        series.one_pass(pinned)
        goals(series, pin(ctx.args, pinned), ours)
    series.save("huge")
    memory(ctx, [4 * KIB, 64 * KIB, MIB, 64 * MIB, GIB, size], refused, ctx.args.repeats)


def memory(ctx, sizes, refused=(), repeats=3):
    """The peak resident memory of each program against the file size: the
    largest of the transfers, and in brackets the smallest."""
    print("\n## peak resident memory (KiB) against the file size, largest (smallest) of %d transfers" % repeats)
    print("%14s %14s %14s %14s %10s" % ("bytes", "tugline", "regatta", "moorage", "probe rcv"))
    for size in sizes:
        src = ctx.file(size, sparse=ctx.args.sparse and size > GIB)
        row, moorage = {}, []
        for kind in ("tugline", "regatta", "probe"):
            if kind in refused and size >= 2 * GIB:
                row[kind] = "refused"
                continue
            figures = [one_transfer(ctx, Tool(kind, ctx.bin, src)) for _ in range(repeats)]
            sender = [f["snd_kib"] for f in figures]
            row[kind] = "%d (%d)" % (max(sender), min(sender))
            if kind == "probe":
                row[kind] = "%d" % max(f["rcv_kib"] for f in figures)
            else:
                moorage += [f["rcv_kib"] for f in figures]
        print("%14d %14s %14s %14s %10s" % (size, row["tugline"], row["regatta"],
                                            "%d (%d)" % (max(moorage), min(moorage)) if moorage else "-",
                                            row["probe"]), flush=True)


def cmd_memory(ctx):
    """The peak memory table alone, for files of --sizes."""
    memory(ctx, ctx.args.sizes, repeats=ctx.args.repeats)


def cmd_all(ctx):
    cmd_large(ctx)
    ctx.args.pairs = ctx.args.small_rounds
    cmd_small(ctx)
    ctx.args.pairs = ctx.args.resume_rounds
    cmd_resume(ctx)
    cmd_startup(ctx)


# ----------------------------------------------------------------- the report

def human(size):
    for unit in ("B", "KiB", "MiB", "GiB", "TiB"):
        if size < 1024 or size % 1024:
            return "%d %s" % (size, unit)
        size //= 1024
    return "%d PiB" % size


def machine():
    model = ""
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        memory = int(f.readline().split()[1]) / (1 << 20)
    system = ""
    if os.path.exists("/etc/os-release"):
        with open("/etc/os-release") as f:
            system = dict(l.rstrip("\n").split("=", 1) for l in f if "=" in l).get("PRETTY_NAME", "").strip('"')
    return ["- CPU: %s, %d logical cores" % (model, os.cpu_count()), "- memory: %.1f GiB" % memory,
            "- system: %s %s, %s" % (os.uname().sysname, os.uname().release, system)]


def cmd_report(ctx):
    """Files of 4 KiB to 1 GiB with each tool, in one run: a table (median
    time, throughput, ratio to nc, CPU, peak memory) and a plot."""
    kinds = ["tugline", "regatta", "probe", "nc", "socat", "cat"]
    ctx.args.cores_rounds = "free"
    rows, started = [], load()
    raw = open(os.path.join(ctx.out, "raw.csv"), "w")
    raw.write("size_bytes,tool,round,wall_s,cpu_s,rss_sender_kib,rss_receiver_kib,load\n")
    for size in ctx.args.sizes:
        src = ctx.file(size)
        rounds = ctx.args.pairs or (101 if size <= 64 * KIB else 51 if size <= MIB else 21 if size <= 16 * MIB
                                    else 7 if size < GIB else 5)
        tools = [Tool(kind, ctx.bin, src) for kind in kinds]
        series = Series(ctx, human(size), tools, rounds, shared=size <= 16 * MIB, ratios=[
            (k, "nc") for k in kinds if k != "nc"]).go()
        cores = pin(ctx.args, False)
        for r in series.records:
            raw.write("%d,%s,%d,%.6f,%.6f,%d,%d,%s\n" % (size, r["tool"], r["round"], r["wall"] / 1e9,
                                                          r["cpu"] / 1e9, r["snd_kib"], r["rcv_kib"], r["load"]))
        nc = percentile([r["wall"] for r in series.of("nc", cores)], 0.5)
        for kind in kinds:
            mine = series.of(kind, cores)
            wall = percentile([r["wall"] for r in mine], 0.5)
            rows.append({"size": size, "tool": kind, "runs": len(mine), "wall": wall / 1e9,
                         "p10": percentile([r["wall"] for r in mine], 0.1) / 1e9,
                         "p90": percentile([r["wall"] for r in mine], 0.9) / 1e9,
                         "mib": size / MIB / (wall / 1e9), "ratio": nc / wall,
                         "cpu": percentile([r["cpu"] for r in mine], 0.5) / 1e9,
                         "snd": max(r["snd_kib"] for r in mine), "rcv": max(r["rcv_kib"] for r in mine)})
        src_path = ctx.files.pop((size, False))
        os.unlink(src_path)
    raw.close()
    keys = ["size", "tool", "runs", "wall", "p10", "p90", "mib", "ratio", "cpu", "snd", "rcv"]
    with open(os.path.join(ctx.out, "report.csv"), "w") as f:
        f.write("size_bytes,tool,runs,median_wall_s,p10_wall_s,p90_wall_s,median_mib_per_s,ratio_to_nc,"
                "median_cpu_s,peak_rss_sender_kib,peak_rss_receiver_kib\n")
        for row in rows:
            f.write(",".join(("%.6g" % row[k]) if isinstance(row[k], float) else str(row[k]) for k in keys) + "\n")
    labels = [Tool.LABELS[k] for k in kinds]
    with open(os.path.join(ctx.out, "report.md"), "w") as f:
        f.write("# Transfer benchmark\n\nLoopback. Up to 16 MiB one moorage serves every transfer of a size and "
                "the other listeners start before the clock; above 16 MiB each transfer has a namespace and a "
                "receiver of its own. The clock runs from the sender's exec until both peers are done (moorage: "
                "its end line). The tools take turns, the order turning each round.\n\nMachine:\n\n")
        f.write("\n".join(machine() + ["- date: %s UTC" % time.strftime("%Y-%m-%d %H:%M", time.gmtime()),
                                       "- load average at the start: %s, at the end: %s" % (started, load())]))
        f.write("\n\nThroughput in MiB/s from the median time, in brackets its ratio to nc's:\n\n")
        f.write("| size | " + " | ".join(labels) + " |\n|---:|" + "---:|" * len(kinds) + "\n")
        for size in ctx.args.sizes:
            cells = ["%.1f (%.2f)" % (r["mib"], r["ratio"]) for r in rows if r["size"] == size]
            f.write("| %s | %s |\n" % (human(size), " | ".join(cells)))
        f.write("\nEvery figure (time and CPU: medians; peak memory: the largest):\n\n| size | tool | runs | "
                "time (s) | p10–p90 (s) | MiB/s | ratio to nc | CPU (s) | peak sender (KiB) | "
                "peak receiver (KiB) |\n|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|\n")
        for r in rows:
            f.write("| %s | %s | %d | %.6f | %.6f–%.6f | %.1f | %.2f | %.6f | %d | %s |\n" % (
                human(r["size"]), Tool.LABELS[r["tool"]], r["runs"], r["wall"], r["p10"], r["p90"], r["mib"],
                r["ratio"], r["cpu"], r["snd"], r["rcv"] or "-"))
    data = os.path.join(ctx.out, "throughput.dat")
    with open(data, "w") as f:
        f.write("size\t" + "\t".join('"%s"' % l for l in labels) + "\n")
        for size in ctx.args.sizes:
            f.write("%d\t%s\n" % (size, "\t".join("%.3f" % r["mib"] for r in rows if r["size"] == size)))
    if shutil.which("gnuplot"):
        subprocess.run(["gnuplot", "-e", "data='%s'; out='%s'; columns=%d" % (
            data, os.path.join(ctx.out, "throughput.png"), len(kinds) + 1), os.path.join(HERE, "plot.gp")],
            check=True)
    else:
        print("no gnuplot: no plot", file=sys.stderr)
    print("\nreport: %s (report.md, report.csv, raw.csv, throughput.png)" % ctx.out)


# ------------------------------------------------------------------ the entry

def common_options():
    """The settings that every command takes, bench/ssh_bench.py's too."""
    common = argparse.ArgumentParser(add_help=False)
    common.add_argument("--bin", default=os.path.join(ROOT, "build", "linux", "bin"),
                        help="the programs' bin directory (build/linux/bin)")
    common.add_argument("--moorage-bin", help="take moorage from here for every tool")
    common.add_argument("--cores", default="0,1", help="the pinned pass's cores (0,1)")
    common.add_argument("--cores-rounds", choices=("all", "free", "pinned"), default="all",
                        help="all cores, then pinned (all); or one of them")
    common.add_argument("--out", default=os.path.join(ROOT, "build", "bench"),
                        help="where the CSV files go (build/bench)")
    common.add_argument("--scratch", default="/tmp", help="where the files are made (/tmp)")
    common.add_argument("--touch", type=int, default=8 * GIB,
                        help="bytes of memory touched and freed before each large transfer (8 GiB; 0: none)")
    common.add_argument("--touch-from", type=int, default=GIB,
                        help="the smallest file that counts as large for --touch (1 GiB)")
    return common


def add_settings(p, pairs, extra):
    """--rounds and a command's own settings: name=(default, help text)."""
    p.add_argument("--rounds", "--pairs", dest="pairs", metavar="N", type=int, default=pairs,
                   help="rounds after the warm-up round (%d)" % pairs)
    for flag, (default, text) in extra.items():
        option = "--" + flag.replace("_", "-")
        if isinstance(default, list):
            p.add_argument(option, dest=flag, type=int, nargs="+", default=default, help=text)
        elif isinstance(default, bool):
            p.add_argument(option, dest=flag, action="store_true", help=text)
        else:
            p.add_argument(option, dest=flag, type=type(default), default=default, help=text)
    return p


def arguments():
    common = common_options()
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    big = "tugline,regatta,nc-moorage,probe,probe-copy,probe-append,nc,socat"

    def command(name, pairs, **extra):
        return add_settings(commands.add_parser(name, parents=[common]), pairs, extra)

    command("large", 11, size=(GIB, "bytes (1 GiB)"), tools=(big, "the tools, KIND[:BIN],... (%s)" % big))
    command("small", 201, sizes=([4 * KIB, 64 * KIB, MIB], "bytes (4096 65536 1048576)"),
            tools=("tugline,regatta,probe,nc", "the tools (tugline,regatta,probe,nc)"))
    command("resume", 101, size=(GIB, "the file (1 GiB)"), tail=(MIB, "the part not held (1 MiB)"))
    command("startup", 501)
    command("huge", 5, size=(4 * GIB, "bytes (4 GiB)"), sparse=(False, "a sparse file, not random bytes"),
            repeats=(3, "transfers of each size and program in the memory table (3)"))
    command("memory", 0, sizes=([4 * KIB, 64 * KIB, MIB, 64 * MIB, GIB, 4 * GIB], "bytes"),
            repeats=(3, "transfers of each size and program (3)"),
            sparse=(False, "sparse files above 1 GiB, not random bytes"))
    command("report", 0, sizes=([4 * KIB, 64 * KIB, MIB, 16 * MIB, 256 * MIB, GIB], "bytes"))
    command("all", 11, size=(GIB, "bytes (1 GiB)"), tools=(big, "the large tools"),
            sizes=([4 * KIB, 64 * KIB, MIB], "the small sizes"), tail=(MIB, "the resume's part"),
            small_rounds=(201, "rounds of the small files"), resume_rounds=(101, "rounds of the resume"))
    return parser.parse_args()


def start(args, private_mounts=False):
    """The run's context, once the driver may measure: root, the tools at
    hand, the subreaper of what it starts; with private_mounts in a mount
    namespace of its own."""
    if os.geteuid() != 0:
        raise SystemExit("bench: run as root (namespaces of its own)")
    for tool in ("cc", "nc", "socat", "cmp"):
        if shutil.which(tool) is None:
            raise SystemExit("bench: missing %s" % tool)
    # What the launcher forks becomes ours: wait4 gives its figures.
    if libc.prctl(36, 1, 0, 0, 0) != 0:  # PR_SET_CHILD_SUBREAPER
        raise SystemExit("bench: cannot become a subreaper")
    if private_mounts:
        unshare(CLONE_NEWNS)
    ctx = Context(args)
    atexit.register(shutil.rmtree, ctx.tmp, True)
    atexit.register(Proc.end_all)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    for program in ("moorage", "tugline", "regatta"):
        if not os.access(os.path.join(ctx.bin, program), os.X_OK):
            raise SystemExit("bench: no %s in %s (build first)" % (program, ctx.bin))
    print("# %s UTC, %d cores, load %s; programs %s" % (
        time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime()), os.cpu_count(), load(), ctx.bin), flush=True)
    return ctx


def main():
    args = arguments()
    ctx = start(args)
    globals()["cmd_" + args.command](ctx)


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        raise SystemExit("bench: %s" % failure)
