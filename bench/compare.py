#!/usr/bin/env python3
"""End-to-end benchmark: the program against its std::fscanf/std::snprintf build and
against a floor of plain copies that move the same bytes, on three input shapes.

usage: bench/compare.py [--lines N] [--runs R] [--shapes S,...] [--cores C] [--scaling]
                        [--also NAME=PROGRAM ...]

Builds the `bench` and `bench-stdio` presets and, for each shape of
bench/generate_inputs.py (repeat, distinct, noisy), writes two inputs of N lines
each into a scratch folder and runs, R times in turn, each run after a `sync`:
  this:   build/bench/associations | cat > /dev/null
  stdio:  build/bench-stdio/associations | cat > /dev/null
  floor:  cat associazione1.txt associazione2.txt > merge.txt
          && cat merge.txt > /dev/null && cat printed | cat > /dev/null
where `printed` holds what the program prints, so that the floor moves the inputs
to merge.txt, reads merge.txt back and pushes the same bytes through a pipe.
With --cores C every command, the floor too, runs pinned to the first C cores
(taskset). Each --also NAME=PROGRAM (another build of the program, say one with a
part taken out) runs with standard output to a pipe in turn with the others, and
its median is given as a ratio to this one's: the A/B measurement of that part. On the repeat shape it also runs, with standard output to /dev/null, the program,
the stdio build and `cat associazione1.txt associazione2.txt > merge.txt && cat
merge.txt > /dev/null`. It prints medians, the ratios against their goals, and the
peak resident memory against the bytes of the range's list nodes, of the
collapse's new nodes and of the array. With --scaling it also times the program
on the repeat shape at 1M, 2M, 4M and 8M lines per file, sizes in turn, and prints
the spread of its time per line.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NODE_BYTES = 32  # one association_node on x86-64
RECORD_BYTES = 24  # one association
MIB = 2**20


def build(preset):
    subprocess.run(["cmake", "--preset", preset], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", preset, f"-j{os.cpu_count()}"], cwd=ROOT,
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(ROOT, "build", preset, "associations")


def run(command, folder):
    """Runs the shell command `command` in `folder` with output to /dev/null; gives
    (seconds, peak KiB). Dirty file data is written out first, so that every run
    starts with the files cached and nothing left to write back."""
    os.sync()
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        process = subprocess.Popen(command, cwd=folder, stdout=null, shell=True)
        _, status, usage = os.wait4(process.pid, 0)
        elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{command} failed with status {os.waitstatus_to_exitcode(status)}")
    return elapsed, usage.ru_maxrss


def peak_kib(program, folder):
    """Peak resident memory of one run of `program`. The measure is taken by GNU
    time where it is installed: a child of this Python process would count this
    process's own memory, which it shares until it starts the program."""
    if not os.path.exists("/usr/bin/time"):
        return run(program, folder)[1]
    report = os.path.join(folder, "peak")
    os.sync()
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report, program], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL)
    with open(report) as peak:
        return int(peak.read().split()[-1])


def generate(lines, folder, shape):
    subprocess.run([sys.executable, os.path.join(ROOT, "bench", "generate_inputs.py"), str(lines),
                    folder, "--shape", shape], check=True)


def printed_by(program, folder):
    """What the program prints, kept in the folder as `printed`; gives the bytes of
    the nodes and the array it makes: the loaded list, the collapsed list but its
    last node, and one record a node of the collapsed list."""
    path = os.path.join(folder, "printed")
    with open(path, "wb") as out:
        subprocess.run([program], cwd=folder, check=True, stdout=out)
    # Counted a block at a time, so that this process stays small (see peak_kib).
    lines_per_block = []
    with open(path, "rb") as printed:
        for line in printed:
            if line.startswith(b"Test Esercizio "):
                lines_per_block.append(0)
            elif lines_per_block and line != b"\n":
                lines_per_block[-1] += 1
    loaded, collapsed = lines_per_block[2], lines_per_block[3]
    return loaded * NODE_BYTES + max(collapsed - 1, 0) * NODE_BYTES + collapsed * RECORD_BYTES


def timed(commands, folder, runs):
    """Runs each of `commands` (name: shell command) `runs` times in turn; gives the
    median seconds and the highest peak of each."""
    results = {name: [] for name in commands}
    for _ in range(runs):
        for name, command in commands.items():
            results[name].append(run(command, folder))
    return ({name: statistics.median(r[0] for r in values) for name, values in results.items()},
            {name: max(r[1] for r in values) for name, values in results.items()})


def verdict(met):
    return "met" if met else "NOT MET"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lines", type=int, default=2_000_000)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--shapes", default="repeat,distinct,noisy")
    parser.add_argument("--cores", type=int, default=0)
    parser.add_argument("--scaling", action="store_true")
    parser.add_argument("--also", action="append", default=[], metavar="NAME=PROGRAM")
    args = parser.parse_args()
    others = {}
    for other in args.also:
        name, separator, program = other.partition("=")
        if not separator or not name or name in ("this", "stdio", "floor"):
            parser.error(f"--also takes NAME=PROGRAM, not {other!r}")
        others[name] = os.path.abspath(program)

    def pinned(command):
        if args.cores <= 0:
            return command
        return f"taskset -c 0-{args.cores - 1} sh -c '{command}'"

    this = build("bench")
    stdio = build("bench-stdio")
    top = tempfile.mkdtemp(prefix="associations-bench-")
    inputs = "associazione1.txt associazione2.txt"
    try:
        pinning = f", pinned to {args.cores} cores" if args.cores > 0 else ""
        print(f"inputs: 2 x {args.lines} lines per shape, {args.runs} runs each, medians{pinning}")
        for shape in args.shapes.split(","):
            folder = os.path.join(top, shape)
            os.mkdir(folder)
            generate(args.lines, folder, shape)
            node_bytes = printed_by(this, folder)
            commands = {
                "this": f"{this} | cat > /dev/null",
                "stdio": f"{stdio} | cat > /dev/null",
                "floor": f"cat {inputs} > merge.txt && cat merge.txt > /dev/null && "
                         "cat printed | cat > /dev/null",
            }
            commands.update({name: f"{program} | cat > /dev/null" for name, program in others.items()})
            commands = {name: pinned(command) for name, command in commands.items()}
            median, _ = timed(commands, folder, args.runs)
            peak_mib = peak_kib(this, folder) / 1024
            limit_mib = 1.1 * node_bytes / MIB + 8
            over_floor = median["this"] / median["floor"]
            print(f"{shape}: standard output to a pipe")
            for name in commands:
                against = f"   ({median[name] / median['this']:.2f} of this)" if name in others else ""
                print(f"  {name:6} {median[name] * 1000:9.1f} ms{against}")
            print(f"  this / floor:  {over_floor:6.2f}   (goal <= 1.5)  {verdict(over_floor <= 1.5)}")
            print(f"  stdio / this:  {median['stdio'] / median['this']:6.2f}")
            print(f"  peak memory:   {peak_mib:6.1f} MiB for {node_bytes / MIB:.1f} MiB of nodes and "
                  f"array; goal <= {limit_mib:.1f} MiB  {verdict(peak_mib <= limit_mib)}")
            if shape == "repeat":
                commands = {"this": this, "stdio": stdio,
                            "cat": f"cat {inputs} > merge.txt && cat merge.txt > /dev/null"}
                commands = {name: pinned(command) for name, command in commands.items()}
                median, _ = timed(commands, folder, args.runs)
                speedup = median["stdio"] / median["this"]
                over_cat = median["this"] / median["cat"]
                print(f"{shape}: standard output to /dev/null")
                for name in commands:
                    print(f"  {name:6} {median[name] * 1000:9.1f} ms")
                print(f"  stdio / this:  {speedup:6.2f}   (goal >= 12)  {verdict(speedup >= 12)}")
                print(f"  this / cat:    {over_cat:6.2f}   (goal <= 2)   {verdict(over_cat <= 2)}")

        if args.scaling:
            # One folder a size, and the sizes run in turn, so that a drift of the
            # machine's speed falls on all of them alike.
            sizes = (1_000_000, 2_000_000, 4_000_000, 8_000_000)
            folders = {}
            for lines in sizes:
                folders[lines] = os.path.join(top, f"scale-{lines}")
                os.mkdir(folders[lines])
                generate(lines, folders[lines], "repeat")
            seconds = {lines: [] for lines in sizes}
            for _ in range(args.runs):
                for lines in sizes:
                    seconds[lines].append(run(this, folders[lines])[0])
            print(f"scaling (repeat shape, median of {args.runs}, sizes in turn):")
            per_line = []
            for lines in sizes:
                median_seconds = statistics.median(seconds[lines])
                per_line.append(median_seconds / (2 * lines) * 1e9)
                print(f"  {lines:>9} lines per file: {median_seconds * 1000:8.1f} ms, "
                      f"{per_line[-1]:5.1f} ns per line")
            spread = max(per_line) / min(per_line) - 1
            print(f"time per line spread: {spread * 100:5.1f} %")
    finally:
        shutil.rmtree(top)


if __name__ == "__main__":
    main()
