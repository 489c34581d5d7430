#!/usr/bin/env python3
"""End-to-end benchmark: the program against its std::fscanf/std::fprintf build and
against copying the same bytes with cat, side by side, on generated inputs.

usage: bench/compare.py [--lines N] [--runs R] [--scaling]

Builds the `bench` and `bench-stdio` presets, writes two inputs of N lines each
(bench/generate_inputs.py) into a scratch folder, and runs, R times in turn:
  buffered: build/bench/associations > /dev/null
  stdio:    build/bench-stdio/associations > /dev/null
  cat:      cat associazione1.txt associazione2.txt > merge.txt && cat merge.txt > /dev/null
Before each run, dirty file data is written out (sync). It prints the median
wall time of each, the two ratios, and the peak resident memory of the buffered
build against the bytes its list nodes hold. With --scaling it also times the
buffered build at 1M, 2M, 4M and 8M lines per file and prints the spread of its
time per line.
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


def build(preset):
    subprocess.run(["cmake", "--preset", preset], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", preset, f"-j{os.cpu_count()}"], cwd=ROOT,
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(ROOT, "build", preset, "associations")


def run(command, folder, shell=False):
    """Runs `command` in `folder` with output to /dev/null; gives (seconds, peak KiB,
    user seconds, system seconds). Dirty file data is written out first, so that
    every run starts with the files cached and nothing left to write back, as a
    run some time after the last one does, instead of sharing the machine with
    the write-back of the run before."""
    os.sync()
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        process = subprocess.Popen(command, cwd=folder, stdout=null, shell=shell)
        _, status, usage = os.wait4(process.pid, 0)
        elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{command} failed with status {os.waitstatus_to_exitcode(status)}")
    return elapsed, usage.ru_maxrss, usage.ru_utime, usage.ru_stime


def generate(lines, folder):
    subprocess.run([sys.executable, os.path.join(ROOT, "bench", "generate_inputs.py"), str(lines),
                    folder], check=True)


def node_count(program, folder):
    """Nodes the run allocates: the loaded list, and the collapsed list but its last."""
    output = subprocess.run([program], cwd=folder, check=True, capture_output=True).stdout
    blocks = output.split(b"Test Esercizio ")
    loaded = blocks[3].count(b"\n") - 3
    collapsed = blocks[4].count(b"\n") - 3
    return loaded + max(collapsed - 1, 0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lines", type=int, default=2_000_000)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--scaling", action="store_true")
    args = parser.parse_args()

    buffered = build("bench")
    stdio = build("bench-stdio")
    folder = tempfile.mkdtemp(prefix="associations-bench-")
    try:
        generate(args.lines, folder)
        cat = "cat associazione1.txt associazione2.txt > merge.txt && cat merge.txt > /dev/null"
        runs = {"buffered": [], "stdio": [], "cat": []}
        for _ in range(args.runs):
            runs["buffered"].append(run([buffered], folder))
            runs["stdio"].append(run([stdio], folder))
            runs["cat"].append(run(cat, folder, shell=True))
        median = {name: statistics.median(r[0] for r in values) for name, values in runs.items()}
        user = {name: statistics.median(r[2] for r in values) for name, values in runs.items()}
        system = {name: statistics.median(r[3] for r in values) for name, values in runs.items()}
        peak = max(r[1] for r in runs["buffered"])
        nodes = node_count(buffered, folder)
        node_mib = nodes * NODE_BYTES / 2**20
        limit_mib = 1.1 * node_mib + 8

        print(f"inputs: 2 x {args.lines} lines, {args.runs} runs each, medians")
        for name in ("buffered", "stdio", "cat"):
            print(f"  {name:9} {median[name] * 1000:9.1f} ms   (user {user[name] * 1000:7.1f} ms, "
                  f"system {system[name] * 1000:6.1f} ms)")
        speedup = median["stdio"] / median["buffered"]
        over_cat = median["buffered"] / median["cat"]
        print(f"stdio / buffered:  {speedup:6.2f}   (goal >= 12)  {'met' if speedup >= 12 else 'NOT MET'}")
        print(f"buffered / cat:    {over_cat:6.2f}   (goal <= 2)   {'met' if over_cat <= 2 else 'NOT MET'}")
        peak_mib = peak / 1024
        print(f"peak memory:       {peak_mib:6.1f} MiB for {nodes} nodes ({node_mib:.1f} MiB); "
              f"goal <= {limit_mib:.1f} MiB  {'met' if peak_mib <= limit_mib else 'NOT MET'}")

        if args.scaling:
            # One folder a size, and the sizes run in turn, so that a drift of the
            # machine's speed falls on all of them alike.
            sizes = (1_000_000, 2_000_000, 4_000_000, 8_000_000)
            folders = {}
            for lines in sizes:
                folders[lines] = os.path.join(folder, f"scale-{lines}")
                os.mkdir(folders[lines])
                generate(lines, folders[lines])
            seconds = {lines: [] for lines in sizes}
            for _ in range(args.runs):
                for lines in sizes:
                    seconds[lines].append(run([buffered], folders[lines])[0])
            print(f"scaling (buffered build, median of {args.runs}, sizes in turn):")
            per_line = []
            for lines in sizes:
                median_seconds = statistics.median(seconds[lines])
                per_line.append(median_seconds / (2 * lines) * 1e9)
                print(f"  {lines:>9} lines per file: {median_seconds * 1000:8.1f} ms, "
                      f"{per_line[-1]:5.1f} ns per line")
            spread = max(per_line) / min(per_line) - 1
            print(f"time per line spread: {spread * 100:5.1f} %  (goal <= 10 %)  "
                  f"{'met' if spread <= 0.10 else 'NOT MET'}")
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
