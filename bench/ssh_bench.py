#!/usr/bin/env python3
"""Through an SSH tunnel against rsync --append and scp, all on loopback: what
a user who sends to another machine pays. The rest of the benchmarks is
bench/bench.py, whose machinery this module uses.

Run as root (network namespaces, and a mount namespace for sshd's /run):

    bench/ssh_bench.py [--cases whole,resume,paths] [--cipher C] [--tools ...]

The sshd and its keys are made as for the SSH tunnel test
(tests/support/sshd_setup.sh); bench/README.md tells the method.
"""

import argparse
import os
import shutil
import subprocess

import bench
from bench import GIB, MIB, PORT, SIDE_PORT, Failure, Proc, Receiver, Series, Tool

SSHD_SETUP = os.path.join(bench.ROOT, "tests", "support", "sshd_setup.sh")


def ssh_configure(ctx):
    """Keys and configurations made for the run; sshd on 127.0.0.2:22 with a
    private /run, no system configuration, no ~/.ssh."""
    bench.libc.mount(b"none", b"/", None, 0x4000 | 0x40000, None)  # MS_REC | MS_PRIVATE
    subprocess.run(["bash", SSHD_SETUP, "run-dir"], check=True)
    d = os.path.join(ctx.tmp, "ssh")
    os.mkdir(d, 0o700)
    cipher = "Ciphers " + ctx.args.cipher
    options = ["--sshd", cipher, "--sshd", "LogLevel ERROR",
               "--sshd", "Subsystem sftp /usr/lib/openssh/sftp-server", "--ssh", cipher]
    for line in ctx.args.ssh_option:
        options += ["--ssh", line]
    subprocess.run(["bash", SSHD_SETUP, "config", d] + options, check=True)
    ctx.ssh_config, ctx.sshd_config = os.path.join(d, "ssh_config"), os.path.join(d, "sshd_config")


SSH_LABELS = {
    "tunnel": "tugline → ssh -L → sshd → moorage",
    "open-tunnel": "the same through a tunnel opened before the clock",
    "nc-tunnel": "nc -N → ssh -L → sshd → nc -l",
    "probe-tunnel": "probe send (sendfile) → ssh -L → sshd → probe receive",
    "copy-tunnel": "probe copy (read+send) → ssh -L → sshd → probe receive",
    "nc-pipe": "ssh host 'nc -N' < file → nc -l",
    "ssh-cat": "ssh host 'cat > file' < file",
    "rsync": "rsync --append -e ssh",
    "tunnel-verify": "tugline --verify → ssh -L → sshd → moorage",
    "open-tunnel-verify": "the same through a tunnel opened before the clock",
    "rsync-verify": "rsync --append-verify -e ssh",
    "scp": "scp",
    "direct": "tugline → moorage, no SSH",
}


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return f.read().split()
    except OSError:
        return []


def ssh_transfer(ctx, tool, shared):
    """One transfer over SSH; sshd (and the receiver) start before the clock,
    the SSH connection's set-up runs inside it, as for rsync and scp."""
    bench.touch_memory(ctx, tool.size)
    bench.fresh_network()
    ssh = ["ssh", "-F", ctx.ssh_config]
    store = ctx.dir("store")
    stored = os.path.join(store, os.path.basename(tool.src))
    bench.hold(stored, tool.src, tool.held)
    copy = os.path.join(ctx.dir("run"), "copy")
    out = os.path.join(ctx.tmp, "run", "sender.out")
    # The checked forms run as their plain ones, with the check asked for.
    verify = tool.kind.endswith("-verify")
    kind = tool.kind[:-len("-verify")] if verify else tool.kind
    tugline = [os.path.join(tool.bin, "tugline")] + (["--verify"] if verify else [])
    sshd = None if kind == "direct" else Receiver(Proc(ctx, "sshd", ["/usr/sbin/sshd", "-D", "-e", "-f",
                                                                     ctx.sshd_config]), "127.0.0.2", 22)
    receiver = tunnel = before = None
    if kind in ("tunnel", "open-tunnel", "direct"):
        receiver = bench.start_moorage(ctx, store, bench.moorage_of(ctx, tool))
    elif kind in ("nc-tunnel", "nc-pipe"):
        receiver = Receiver(Proc(ctx, "nc", ["nc", "-l", "127.0.0.1", str(PORT)], stdout=copy))
    elif kind in ("probe-tunnel", "copy-tunnel"):
        receiver = Receiver(Proc(ctx, "probe", [ctx.probe, "receive", str(PORT)], stdout=copy))
    if kind.endswith("tunnel"):
        tunnel = Proc(ctx, "ssh", ssh + ["-N", "-L", "127.0.0.1:%d:127.0.0.1:%d" % (SIDE_PORT, PORT),
                                         "receiver-host"])

        def before():
            tunnel.start()
            bench.wait_until(lambda: bench.listens("127.0.0.1", SIDE_PORT), "tunnel", tunnel)

        if kind == "open-tunnel":
            before()
            before = None

    port = SIDE_PORT if tunnel else PORT
    sender = {
        "tunnel": lambda: Proc(ctx, "tugline", tugline, stdin=ctx.answers(port, tool.src), stdout=out),
        "open-tunnel": lambda: Proc(ctx, "tugline", tugline, stdin=ctx.answers(port, tool.src), stdout=out),
        "direct": lambda: Proc(ctx, "tugline", tugline, stdin=ctx.answers(port, tool.src), stdout=out),
        "nc-tunnel": lambda: Proc(ctx, "nc", ["nc", "-N", "127.0.0.1", str(port)], stdin=tool.src),
        "probe-tunnel": lambda: Proc(ctx, "probe", [ctx.probe, "send", str(port)], stdin=tool.src),
        "copy-tunnel": lambda: Proc(ctx, "probe", [ctx.probe, "copy", str(port)], stdin=tool.src),
        "nc-pipe": lambda: Proc(ctx, "ssh", ssh + ["receiver-host", "nc -N 127.0.0.1 %d" % PORT], stdin=tool.src),
        "ssh-cat": lambda: Proc(ctx, "ssh", ssh + ["receiver-host", "cat > " + stored], stdin=tool.src),
        "rsync": lambda: Proc(ctx, "rsync", ["rsync", "--append-verify" if verify else "--append", "-e", " ".join(ssh),
                                             tool.src, "receiver-host:%s/" % store]),
        "scp": lambda: Proc(ctx, "scp", ["scp", "-q", "-F", ctx.ssh_config, tool.src, "receiver-host:%s/" % store]),
    }[kind]()
    try:
        wall = bench.measure(sender, receiver, before)
        rcv_cpu, rcv_kib = receiver.figures() if receiver else (0, 0)
        snd_cpu, snd_kib = sender.total_cpu_ns(), sender.ru.ru_maxrss
        # Each process's part: where the CPU goes.
        parts = {"cpu_sender": snd_cpu, "cpu_receiver": rcv_cpu, "switches_sender": sender.ru.ru_nvcsw}
        if tunnel:
            tunnel.end()
            snd_cpu += tunnel.total_cpu_ns()
            snd_kib = max(snd_kib, tunnel.ru.ru_maxrss)
            parts.update(cpu_ssh=tunnel.total_cpu_ns(), switches_ssh=tunnel.ru.ru_nvcsw)
        if sshd:
            # Its sessions end with their connection; their CPU is sshd's then.
            bench.wait_until(lambda: not children(sshd.proc.pid), "end of sshd's sessions", sshd.proc)
            sshd.proc.end()
            rcv_cpu += sshd.proc.total_cpu_ns() - sshd.cpu_at
            rcv_kib = rcv_kib or sshd.proc.ru.ru_maxrss
            parts.update(cpu_sshd=sshd.proc.total_cpu_ns() - sshd.cpu_at)
    finally:
        for proc in (tunnel, receiver and receiver.proc, sshd and sshd.proc):
            if proc is not None:
                proc.end()
    if kind in ("tunnel", "open-tunnel", "direct"):
        bench.check(Tool("tugline", tool.bin, tool.src, tool.held), receiver, stored, out)
    elif not bench.same(tool.src, copy if receiver else stored):
        raise Failure("%s: the stored file differs from %s" % (kind, tool.src))
    parts.update(wall=wall, cpu=snd_cpu + rcv_cpu, snd_cpu=snd_cpu, rcv_cpu=rcv_cpu, snd_kib=snd_kib,
                 rcv_kib=rcv_kib)
    return parts


def show_parts(series):
    """The median CPU of each process of the SSH transfers, and how often the
    sender and the ssh client waited (voluntary context switches)."""
    keys = ["cpu_sender", "cpu_ssh", "cpu_sshd", "cpu_receiver", "switches_sender", "switches_ssh"]
    print("%-34s" % "medians: CPU s, waits" + "".join("%14s" % k.replace("cpu_", "").replace("switches_", "waits ")
                                                      for k in keys))
    for cores in sorted({r["cores"] for r in series.records}):
        for tool in series.tools:
            rows = series.of(tool.name, cores)
            cells = []
            for k in keys:
                values = [r[k] for r in rows if k in r]
                median = bench.percentile(values, 0.5) if values else 0
                cells.append("-" if not values else "%.3f" % (median / 1e9) if k.startswith("cpu") else "%d" % median)
            print("%-34s" % ("%s, %s" % (tool.name, cores.replace("all ", ""))) + "".join("%14s" % c for c in cells))


def cmd_ssh(ctx):
    """What a user who sends to another machine pays, all on loopback."""
    ssh_configure(ctx)
    version = subprocess.run(["ssh", "-V"], capture_output=True, text=True).stderr.strip()
    print("# cipher %s; %s; ssh options: %s" % (ctx.args.cipher, version, " ".join(ctx.args.ssh_option) or "-"))
    src = ctx.file(ctx.args.size)
    cases = ctx.args.cases.split(",")

    def tools(kinds, held=0):
        return [Tool(kind, ctx.bin, src, held, name=kind) for kind in kinds]

    if ctx.args.tools:
        chosen = bench.parse_tools(ctx, ctx.args.tools, src, SSH_LABELS)
        series = Series(ctx, "over SSH", chosen, ctx.args.pairs, run=ssh_transfer, ratios=[
            (a.name, b.name) for a in chosen for b in chosen if a.kind == "tunnel" and b is not a])
        series.go().save("ssh-tools")
        show_parts(series)

    if "whole" in cases:
        series = Series(ctx, "whole file over SSH", tools(["tunnel", "rsync", "scp", "direct"]), ctx.args.pairs,
                        ratios=[("tunnel", "rsync"), ("tunnel", "scp"), ("tunnel", "direct")], run=ssh_transfer)
        series.go().save("ssh-whole")
        show_parts(series)
    if "paths" in cases:
        kinds = ["tunnel", "probe-tunnel", "copy-tunnel", "nc-tunnel", "nc-pipe", "ssh-cat"]
        print("\n# where the tunnel's time goes: %s" % "; ".join("%s = %s" % (k, SSH_LABELS[k]) for k in kinds))
        series = Series(ctx, "paths over SSH", tools(kinds), ctx.args.pairs, run=ssh_transfer, ratios=[
            ("tunnel", "ssh-cat"), ("copy-tunnel", "ssh-cat"), ("probe-tunnel", "copy-tunnel"),
            ("nc-tunnel", "nc-pipe"), ("nc-pipe", "ssh-cat"), ("tunnel", "copy-tunnel")])
        series.go().save("ssh-paths")
        show_parts(series)
    if "resume" in cases:
        held = ctx.args.size - ctx.args.tail
        print("\n# resume: the receiving side holds all but the last %d bytes; scp sends the whole file again;"
              " the -verify kinds check the held part first" % ctx.args.tail)
        kinds = ["tunnel", "open-tunnel", "tunnel-verify", "open-tunnel-verify", "rsync", "rsync-verify", "scp"]
        series = Series(ctx, "resume over SSH", tools(kinds, held), ctx.args.pairs, run=ssh_transfer, ratios=[
            ("tunnel", "rsync"), ("tunnel", "scp"), ("open-tunnel", "rsync"), ("tunnel-verify", "rsync-verify"),
            ("tunnel-verify", "tunnel"), ("open-tunnel-verify", "open-tunnel")])
        series.go().save("ssh-resume")
        show_parts(series)

def arguments():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter,
                                     parents=[bench.common_options()])
    bench.add_settings(parser, 11, dict(
        size=(GIB, "bytes (1 GiB)"), tail=(MIB, "the resume's part (1 MiB)"),
        cipher=("chacha20-poly1305@openssh.com", "the one cipher of every SSH connection"),
        cases=("whole,resume", "whole, resume, paths (where the tunnel's time goes), none"),
        tools=("", "one more series of these tools, KIND[:BIN],... (%s)" % ",".join(SSH_LABELS))))
    parser.add_argument("--ssh-option", action="append", default=[],
                        help="a line for the client's configuration, e.g. 'IPQoS none'")
    return parser.parse_args()


def main():
    args = arguments()
    kinds = set(kind.partition(":")[0] for kind in args.tools.split(",") if kind)
    if {"whole", "resume"} & set(args.cases.split(",")):
        kinds |= {"rsync", "scp"}
    needed = {kind.partition("-")[0] for kind in kinds} & {"rsync", "scp"}
    for tool in ["ssh", "ssh-keygen", "/usr/sbin/sshd"] + sorted(needed):
        if shutil.which(tool) is None:
            raise SystemExit("ssh_bench: missing %s" % tool)
    # A private /run for sshd, before anything is built under it.
    cmd_ssh(bench.start(args, private_mounts=True))


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        raise SystemExit("ssh_bench: %s" % failure)
