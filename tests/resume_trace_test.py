#!/usr/bin/env python3
"""tugline completes a file of which moorage holds a beginning, both under
strace: for a table of files and held parts, the sender reads exactly the
tail from the file, once, and sends the name block, the count and the tail,
nothing more; the receiver reads nothing of what it holds, writes exactly the
tail and receives what the sender sent. A checked resume (--verify) reads the
held part once on each side and the tail once, and adds only the verdict,
the answer's state, the digest and the receipt to the wire.

    resume_trace_test.py BIN_DIR CONSOLE_CHARSET

Runs in a network namespace of its own (as root, or as root of a user
namespace of its own), so its moorage on 127.0.0.1:9000 meets no other test.
Without strace or without a namespace it skips (exit 77); in CI it fails.
"""

import ctypes
import fcntl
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

NAME_BLOCK = 256
COUNT = 4
# The checked form: the large count, the verdict; the receiver's answer
# (mark, held size, state), digest and receipt.
LARGE_COUNT = 8
VERDICT = 1
CHECKED_ANSWER = 4 + 8 + 1
DIGEST = 16
RECEIPT = 1 + 8 + 16
PORT = 9000
CHUNK = 4096
# The senders' body piece (BODY_PIECE_SIZE).
PIECE = 32 * CHUNK
MIB = 1 << 20

# (what the case shows, file size, bytes moorage holds, --verify)
CASES = [
    ("a tail of odd length after an odd held part", 64 * MIB + 12345, 63 * MIB + 11568, False),
    ("a held part that ends on a piece's edge", 8 * PIECE + 100, 4 * PIECE, False),
    ("a tail shorter than a chunk", 3 * MIB + 50, 3 * MIB, False),
    ("nothing held: the whole file", 2 * MIB + 1, 0, False),
    ("checked: an odd held part, read once on each side", 64 * MIB + 12345, 63 * MIB + 11568, True),
    ("checked: a held part that ends on a piece's edge", 8 * PIECE + 100, 4 * PIECE, True),
    ("checked: nothing held", 2 * MIB + 1, 0, True),
]

END_LINE = "파일 받기 종료"
RECEIVED = "파일을 모두 다운로드 하였음!"
SENT = "파일 전송 완료!: {} 바이트"


def skip(reason):
    if os.environ.get("CI"):
        print("FAIL (CI must run this test): " + reason, file=sys.stderr)
        sys.exit(1)
    print("skipped: " + reason, file=sys.stderr)
    sys.exit(77)


# ------------------------------------------------------------ the namespace

libc = ctypes.CDLL(None, use_errno=True)
CLONE_NEWUSER, CLONE_NEWNET = 0x10000000, 0x40000000


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def private_network():
    """A network namespace of this process's own with its loopback up."""
    if os.geteuid() != 0:
        uid, gid = os.geteuid(), os.getegid()
        if libc.unshare(CLONE_NEWUSER) != 0:
            return False
        write("/proc/self/setgroups", "deny")
        write("/proc/self/uid_map", "0 %d 1" % uid)
        write("/proc/self/gid_map", "0 %d 1" % gid)
    if libc.unshare(CLONE_NEWNET) != 0:
        return False
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH22x", b"lo", 0)
        flags = struct.unpack("16sH22x", fcntl.ioctl(s, 0x8913, request))[1]  # SIOCGIFFLAGS
        fcntl.ioctl(s, 0x8914, struct.pack("16sH22x", b"lo", flags | 1))  # SIOCSIFFLAGS, IFF_UP
    return True


def listening(port):
    key = "0100007F:%04X 00000000:0000 0A" % port
    with open("/proc/net/tcp") as table:
        return key in table.read()


def wait_until(condition, what, seconds=30.0):
    """Bounded in time and in steps."""
    for _ in range(int(seconds / 0.01)):
        if condition():
            return
        time.sleep(0.01)
    raise AssertionError("waited in vain for " + what)


# ---------------------------------------------------------- the strace logs

def arguments_of(text):
    """The top-level arguments of a call as strace prints it (the paths of
    descriptors hold no commas here; a socket's shows "->" inside brackets)."""
    args, depth, quoted, current = [], 0, False, ""
    for i, c in enumerate(text):
        if quoted:
            quoted = not (c == '"' and text[i - 1] != "\\")
        elif c == '"':
            quoted = True
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "," and depth == 0:
            args.append(current.strip())
            current = ""
            continue
        current += c
    args.append(current.strip())
    return args


def calls_of(path):
    """(name, arguments, result) of each complete call in an strace -y log."""
    calls = []
    with open(path) as f:
        for line in f:
            head, sep, result = line.rstrip("\n").rpartition(") = ")
            if not sep or "(" not in head:
                continue
            name, _, inner = head.partition("(")
            calls.append((name, arguments_of(inner), result.split()[0]))
    return calls


def fd_path(arg):
    """The path strace -y shows for a descriptor argument, or None."""
    number, sep, rest = arg.partition("<")
    return rest[:-1] if sep and number.isdigit() else None


# Which argument of each call names the descriptor read from or written to.
READS = {"read": 0, "pread64": 0, "readv": 0, "preadv": 0, "preadv2": 0, "sendfile": 1, "splice": 0,
         "copy_file_range": 0, "mmap": 4, "recv": 0, "recvfrom": 0, "recvmsg": 0}
WRITES = {"write": 0, "pwrite64": 0, "writev": 0, "pwritev": 0, "pwritev2": 0, "sendfile": 0, "splice": 2,
          "copy_file_range": 2, "send": 0, "sendto": 0, "sendmsg": 0, "fallocate": 0}


def read_start(name, args, fd, position):
    if name == "pread64":
        return int(args[3])
    if name == "sendfile" and args[2] != "NULL":
        return int(args[2].strip("[]").split()[0])
    return position.get(fd, 0)


def traffic(calls, is_file):
    """Bytes read from and written to the descriptors is_file picks, bytes
    received from and sent to TCP sockets, and the file ranges read."""
    moved = {"file_in": 0, "file_out": 0, "net_in": 0, "net_out": 0}
    ranges, position = [], {}
    for name, args, result in calls:
        n = int(result) if result.lstrip("-").isdigit() else -1
        if name == "lseek" and n >= 0:
            position[args[0]] = n
        for table, side in ((READS, "in"), (WRITES, "out")):
            if name not in table or table[name] >= len(args):
                continue
            fd = args[table[name]]
            path = fd_path(fd) or ""
            if is_file(path):
                # A mapping of the file may read any of it.
                moved["file_" + side] += max(n, 0) if name != "mmap" else 1 << 62
                if side == "in":
                    start = read_start(name, args, fd, position)
                    ranges.append((start, start + max(n, 0)))
                    if name in ("read", "readv") or (name == "sendfile" and args[2] == "NULL"):
                        position[fd] = start + max(n, 0)
            elif path.startswith("TCP"):
                moved["net_" + side] += max(n, 0)
    return moved, ranges


def tiles(ranges, first, end):
    """Whether the ranges, in order, tile [first, end) with no gap or overlap."""
    at = first
    for a, b in ranges:
        if b == a:
            continue
        if a != at:
            return False
        at = b
    return at == end


# ------------------------------------------------------------- one transfer

class Resume:
    """One case: moorage holds the first held bytes of a size-byte file, and
    tugline completes it, both under strace."""

    STRACE = ["strace", "-yy", "-s", "0", "-e", "trace=%desc,%network,%file", "-e", "signal=none", "-o"]

    def __init__(self, work, bin_dir, charset, size, held, verify):
        self.work, self.bin, self.charset = work, bin_dir, charset
        self.size, self.held, self.verify = size, held, verify
        self.src = os.path.join(work, "source-%d.bin" % size)
        self.store = os.path.join(work, "store-%d-%d-%d" % (size, held, verify))
        self.stored = os.path.join(self.store, os.path.basename(self.src))
        self.logs = {side: os.path.join(work, "%s-%d-%d-%d.trace" % (side, size, held, verify))
                     for side in ("moorage", "tugline")}

    def text(self, line):
        return line.encode(self.charset)

    def prepare(self):
        if not os.path.exists(self.src):
            with open(self.src, "wb") as f:
                f.write(os.urandom(self.size))
        os.mkdir(self.store)
        if self.held:
            with open(self.src, "rb") as f, open(self.stored, "wb") as out:
                out.write(f.read(self.held))

    def run(self):
        """Returns what tugline and moorage printed."""
        receiver = subprocess.Popen(self.STRACE + [self.logs["moorage"], os.path.join(self.bin, "moorage")],
                                    cwd=self.store, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL)
        said = b""
        try:
            wait_until(lambda: listening(PORT) or receiver.poll() is not None, "moorage to listen")
            assert receiver.poll() is None, "moorage ended before it listened"
            answers = ("127.0.0.1 %d %s\n" % (PORT, self.src)).encode()
            option = ["--verify"] if self.verify else []
            sender = subprocess.run(self.STRACE + [self.logs["tugline"], os.path.join(self.bin, "tugline")] + option,
                                    input=answers, capture_output=True, timeout=120)
            said = self.read_until_end(receiver)
        finally:
            self.end(receiver)
        assert sender.returncode == 0, "tugline ended with %d: %r" % (sender.returncode, sender.stderr)
        return sender.stdout, said

    def read_until_end(self, receiver):
        """moorage's output up to its end line, within 30 s."""
        said = b""
        deadline = time.monotonic() + 30
        while self.text(END_LINE) not in said:
            left = deadline - time.monotonic()
            assert left > 0, "moorage printed no end line: %r" % said
            if select.select([receiver.stdout], [], [], left)[0]:
                piece = os.read(receiver.stdout.fileno(), 65536)
                assert piece, "moorage ended: %r" % said
                said += piece
        return said

    @staticmethod
    def end(receiver):
        """Ends the traced moorage by its pid, then strace (which ends with it)."""
        try:
            with open("/proc/%d/task/%d/children" % (receiver.pid, receiver.pid)) as f:
                traced = [int(pid) for pid in f.read().split()]
        except OSError:
            traced = []
        for pid in traced:
            os.kill(pid, signal.SIGTERM)
        try:
            receiver.wait(timeout=10)
        except subprocess.TimeoutExpired:
            receiver.kill()
            receiver.wait(timeout=10)
        receiver.stdout.close()

    def check(self, sent_lines, said):
        """Failures of this case, as texts."""
        tail = self.size - self.held
        failures = []
        if self.text(SENT.format(tail)) not in sent_lines:
            failures.append("tugline printed no completion line for %d bytes" % tail)
        if said.count(self.text(RECEIVED)) != 1:
            failures.append("moorage did not report success")
        with open(self.src, "rb") as a, open(self.stored, "rb") as b:
            if a.read() != b.read():
                failures.append("the stored file differs from the source")
        sent, reads = traffic(calls_of(self.logs["tugline"]), lambda p: p == self.src)
        got, held_reads = traffic(calls_of(self.logs["moorage"]), lambda p: p == self.stored)
        # A checked resume reads the held part first, then the tail: the
        # whole file once, in order.
        first = 0 if self.verify else self.held
        wire = NAME_BLOCK + (VERDICT + LARGE_COUNT if self.verify else COUNT) + tail
        answer = CHECKED_ANSWER + DIGEST + RECEIPT if self.verify else COUNT
        held_read = self.held if self.verify else 0
        verdicts = [
            ("tugline read %d bytes of the file in %s, not [%d, %d) once"
             % (sent["file_in"], reads, first, self.size),
             sent["file_in"] == self.size - first and tiles(reads, first, self.size)),
            ("tugline sent %d bytes, not %d" % (sent["net_out"], wire), sent["net_out"] == wire),
            ("tugline received %d bytes, not %d" % (sent["net_in"], answer), sent["net_in"] == answer),
            ("moorage read %d bytes of the stored file in %s, not [0, %d) once"
             % (got["file_in"], held_reads, held_read),
             got["file_in"] == held_read and tiles(held_reads, 0, held_read)),
            ("moorage wrote %d bytes, not the tail's %d" % (got["file_out"], tail), got["file_out"] == tail),
            ("moorage received %d bytes, not %d" % (got["net_in"], wire), got["net_in"] == wire),
        ]
        return failures + [text for text, holds in verdicts if not holds]


def main():
    if len(sys.argv) != 3:
        print("usage: resume_trace_test.py BIN_DIR CONSOLE_CHARSET", file=sys.stderr)
        return 2
    bin_dir, charset = os.path.realpath(sys.argv[1]), sys.argv[2]
    if shutil.which("strace") is None:
        skip("strace is missing (scripts/install-deps.sh test installs it)")
    if not private_network():
        skip("no network namespace of its own (neither root nor a user namespace)")
    failed = 0
    with tempfile.TemporaryDirectory(prefix="resume-trace-test.") as work:
        for what, size, held, verify in CASES:
            case = Resume(work, bin_dir, charset, size, held, verify)
            case.prepare()
            failures = case.check(*case.run())
            verdict = "ok  " if not failures else "FAIL"
            print("%s %s (%d bytes, %d held)" % (verdict, what, size, held))
            for failure in failures:
                print("     " + failure)
            failed += bool(failures)
            if failures:
                for side, log in case.logs.items():
                    keep = os.path.join(os.getcwd(), os.path.basename(log))
                    shutil.copy(log, keep)
                    print("     %s's calls: %s" % (side, keep))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
