#!/usr/bin/env python3
"""End-to-end benchmark: the program against its std::fscanf/std::snprintf build,
against a floor of plain copies that move the same bytes, and against itself on one
thread, on three input shapes; on small inputs against a plain C program; and the
fuzzers' speed.

usage: bench/compare.py [--lines N] [--runs R] [--shapes S,...] [--cores C] [--scaling]
                        [--loaded] [--also NAME=PROGRAM ...]
       bench/compare.py --small [--runs R] [--also NAME=PROGRAM ...]
       bench/compare.py --fuzzers SECONDS

Builds the `bench` and `bench-stdio` presets and, for each shape of
bench/generate_inputs.py (repeat, distinct, noisy), writes two inputs of N lines
each into a scratch folder and runs, R times in turn, each run after a `sync`:
  this:   build/bench/associations | cat > /dev/null
  one:    the same with ASSOCIATIONS_THREADS=1: everything on one thread
  stdio:  build/bench-stdio/associations | cat > /dev/null
  floor:  cat associazione1.txt associazione2.txt > merge.txt
          && cat merge.txt > /dev/null && wide_pipe cat printed | cat > /dev/null
where `printed` holds what the program prints, so that the floor moves the inputs
to merge.txt, reads merge.txt back and pushes the same bytes through a pipe, which
bench/wide_pipe widens to 1 MiB first, as the program widens its own. Each run's
wall time and processor time (user and system, of the command and its children)
are taken; the bench build also writes its main thread's processor time, the
whole process's and the threads it started (ASSOCIATIONS_THREAD_TIMES_FILE). It
prints medians and the ratios against their goals:
  - this / floor: at most 1.0 on repeat, 1.2 on distinct and noisy;
  - the main thread's processor time: at most 0.6 of the floor's wall time on
    distinct and noisy, so that a machine whose cores are slower stays near it;
  - processor time with threads: at most 1.1 times one thread's;
  - peak resident memory (GNU time): at most 50, 90 and 50 MiB;
and, on the repeat shape with standard output to /dev/null, the program, the stdio
build and `cat associazione1.txt associazione2.txt > merge.txt && cat merge.txt >
/dev/null`: stdio / this at least 12, this / cat at most 2.
  --cores C   every command, the floor too, runs pinned to the first C cores.
  --loaded    every core is kept busy by a spinning shell while this and one run
              in turn: with threads at most 1.0 times one thread, on every shape.
  --also NAME=PROGRAM   another build of the program (say one with a part taken
              out) runs in turn with the others; its median is given as a ratio
              to this one's: the A/B measurement of that part.
  --scaling   also times the program on the repeat shape at 1M, 2M, 4M and 8M
              lines per file, sizes in turn, and prints the spread of its time per
              line.
  --small     instead, the sample inputs (examples/) and a pair of 1,000-line
              inputs: this, the stdio build and bench/plain_reference (the five
              exercises with fscanf and fprintf), each run directly with standard
              output to /dev/null, at least 30 times in turn; this / plain at most
              1.2, and no thread started.
  --fuzzers S instead, builds the `fuzz` preset and runs each fuzzer S seconds
              over a copy of its seeds: executions a second, the pipeline
              fuzzer's at least 1,000.
"""
import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MIB = 2**20
PEAK_GOAL_MIB = {"repeat": 50, "distinct": 90, "noisy": 50}
FLOOR_GOAL = {"repeat": 1.0, "distinct": 1.2, "noisy": 1.2}


def build(preset):
    subprocess.run(["cmake", "--preset", preset], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", preset, f"-j{os.cpu_count()}"], cwd=ROOT,
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(ROOT, "build", preset)


def run(command, folder, shell=True, env=None, sync=True):
    """Runs `command` in `folder` with output to /dev/null; gives (wall seconds,
    processor seconds, peak KiB) of it and its children. Dirty file data is written
    out first, so that every run starts with the files cached and nothing left to
    write back."""
    if sync:
        os.sync()
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        process = subprocess.Popen(command, cwd=folder, stdout=null, shell=shell, env=env)
        _, status, usage = os.wait4(process.pid, 0)
        elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{command} failed with status {os.waitstatus_to_exitcode(status)}")
    return elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def thread_times(path):
    """What the bench build wrote at exit: main thread's and process's processor
    seconds, and the threads it started."""
    with open(path) as times:
        values = dict(line.split() for line in times)
    return float(values["main"]), float(values["process"]), int(values["threads"])


def peak_kib(program, folder):
    """Peak resident memory of one run of `program`. The measure is taken by GNU
    time where it is installed: a child of this Python process would count this
    process's own memory, which it shares until it starts the program."""
    if not os.path.exists("/usr/bin/time"):
        return run(program, folder)[2]
    report = os.path.join(folder, "peak")
    os.sync()
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report, program], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL)
    with open(report) as peak:
        return int(peak.read().split()[-1])


def generate(lines, folder, shape):
    subprocess.run([sys.executable, os.path.join(ROOT, "bench", "generate_inputs.py"), str(lines),
                    folder, "--shape", shape], check=True)


def keep_printed(program, folder):
    """What the program prints, kept in the folder as `printed` for the floor."""
    with open(os.path.join(folder, "printed"), "wb") as out:
        subprocess.run([program], cwd=folder, check=True, stdout=out)


def timed(commands, folder, runs, times_files=None, shell=True, sync=True):
    """Runs each of `commands` (name: command) `runs` times in turn; gives, for each,
    the median wall seconds, the median processor seconds and, for the names in
    `times_files` (name: file the bench build writes), the median main-thread and
    process seconds and the most threads started."""
    results = {name: [] for name in commands}
    threads = {name: [] for name in commands}
    for _ in range(runs):
        for name, command in commands.items():
            wall, cpu, _ = run(command, folder, shell=shell, sync=sync)
            results[name].append((wall, cpu))
            if times_files and name in times_files:
                threads[name].append(thread_times(times_files[name]))
    wall = {name: statistics.median(r[0] for r in values) for name, values in results.items()}
    cpu = {name: statistics.median(r[1] for r in values) for name, values in results.items()}
    inside = {name: (statistics.median(t[0] for t in values), statistics.median(t[1] for t in values),
                     max(t[2] for t in values))
              for name, values in threads.items() if values}
    return wall, cpu, inside


def verdict(met):
    return "met" if met else "NOT MET"


class spinners:
    """One shell spinning on each core while the object lives, as a parallel build
    or a busy runner keeps them."""

    def __enter__(self):
        self.processes = [subprocess.Popen(["sh", "-c", "while :; do :; done"])
                          for _ in range(os.cpu_count())]
        time.sleep(0.5)
        return self

    def __exit__(self, *_):
        for process in self.processes:
            process.send_signal(signal.SIGKILL)
            process.wait()


def large(args, others):
    def pinned(command):
        if args.cores <= 0:
            return command
        return f"taskset -c 0-{args.cores - 1} sh -c '{command}'"

    bench = build("bench")
    this = os.path.join(bench, "associations")
    wide_pipe = os.path.join(bench, "bench", "wide_pipe")
    stdio = os.path.join(build("bench-stdio"), "associations")
    top = tempfile.mkdtemp(prefix="associations-bench-")
    inputs = "associazione1.txt associazione2.txt"
    times_this = os.path.join(top, "times-this")
    times_one = os.path.join(top, "times-one")
    try:
        pinning = f", pinned to {args.cores} cores" if args.cores > 0 else ""
        loading = ", every core kept busy" if args.loaded else ""
        print(f"inputs: 2 x {args.lines} lines per shape, {args.runs} runs each, "
              f"medians{pinning}{loading}")
        for shape in args.shapes.split(","):
            folder = os.path.join(top, shape)
            os.mkdir(folder)
            generate(args.lines, folder, shape)
            keep_printed(this, folder)
            commands = {
                "this": f"ASSOCIATIONS_THREAD_TIMES_FILE={times_this} {this} | cat > /dev/null",
                "one": f"ASSOCIATIONS_THREADS=1 ASSOCIATIONS_THREAD_TIMES_FILE={times_one} {this} "
                       "| cat > /dev/null",
            }
            if not args.loaded:
                commands.update({
                    "stdio": f"{stdio} | cat > /dev/null",
                    "floor": f"cat {inputs} > merge.txt && cat merge.txt > /dev/null && "
                             f"{wide_pipe} cat printed | cat > /dev/null",
                })
            commands.update({name: f"{program} | cat > /dev/null" for name, program in others.items()})
            commands = {name: pinned(command) for name, command in commands.items()}
            if args.loaded:
                with spinners():
                    wall, cpu, inside = timed(commands, folder, args.runs,
                                              {"this": times_this, "one": times_one})
            else:
                wall, cpu, inside = timed(commands, folder, args.runs,
                                          {"this": times_this, "one": times_one})
            print(f"{shape}: standard output to a pipe")
            for name in commands:
                against = f"   ({wall[name] / wall['this']:.2f} of this)" if name in others else ""
                print(f"  {name:6} {wall[name] * 1000:9.1f} ms wall {cpu[name] * 1000:9.1f} ms "
                      f"processor{against}")
            main_this, process_this, threads_this = inside["this"]
            main_one, process_one, threads_one = inside["one"]
            print(f"  this: main thread {main_this * 1000:.1f} ms, process {process_this * 1000:.1f} "
                  f"ms, {threads_this} threads; one: process {process_one * 1000:.1f} ms, "
                  f"{threads_one} threads")
            per_line = main_this / (2 * args.lines) * 1e9
            print(f"  main thread per input line: {per_line:.1f} ns")
            over_one = wall["this"] / wall["one"]
            if args.loaded:
                print(f"  this / one, every core busy: {over_one:5.2f}   (goal <= 1.0)  "
                      f"{verdict(over_one <= 1.0)}")
                continue
            print(f"  this / one:    {over_one:6.2f}")
            cpu_over_one = process_this / process_one
            print(f"  processor, this / one: {cpu_over_one:5.2f}   (goal <= 1.1)  "
                  f"{verdict(cpu_over_one <= 1.1)}")
            over_floor = wall["this"] / wall["floor"]
            goal = FLOOR_GOAL.get(shape, 1.2)
            print(f"  this / floor:  {over_floor:6.2f}   (goal <= {goal})  {verdict(over_floor <= goal)}")
            if shape in ("distinct", "noisy"):
                main_over_floor = main_this / wall["floor"]
                print(f"  main thread / floor: {main_over_floor:5.2f}   (goal <= 0.6)  "
                      f"{verdict(main_over_floor <= 0.6)}")
            print(f"  stdio / this:  {wall['stdio'] / wall['this']:6.2f}")
            peak_mib = peak_kib(this, folder) / 1024
            peak_goal = PEAK_GOAL_MIB.get(shape, 90)
            print(f"  peak memory:   {peak_mib:6.1f} MiB   (goal <= {peak_goal})  "
                  f"{verdict(peak_mib <= peak_goal)}")
            if shape == "repeat":
                commands = {"this": this, "stdio": stdio,
                            "cat": f"cat {inputs} > merge.txt && cat merge.txt > /dev/null"}
                commands = {name: pinned(command) for name, command in commands.items()}
                wall, _, _ = timed(commands, folder, args.runs)
                speedup = wall["stdio"] / wall["this"]
                over_cat = wall["this"] / wall["cat"]
                print(f"{shape}: standard output to /dev/null")
                for name in commands:
                    print(f"  {name:6} {wall[name] * 1000:9.1f} ms")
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


def small(args, others):
    bench = build("bench")
    this = os.path.join(bench, "associations")
    plain = os.path.join(bench, "bench", "plain_reference")
    stdio = os.path.join(build("bench-stdio"), "associations")
    runs = max(args.runs, 30)
    top = tempfile.mkdtemp(prefix="associations-small-")
    times = os.path.join(top, "times")
    try:
        folders = {"examples": os.path.join(top, "examples"), "1000 lines": os.path.join(top, "k")}
        shutil.copytree(os.path.join(ROOT, "examples"), folders["examples"])
        os.mkdir(folders["1000 lines"])
        generate(1000, folders["1000 lines"], "repeat")
        print(f"small inputs: {runs} runs each in turn, medians, standard output to /dev/null")
        counting = dict(os.environ, ASSOCIATIONS_THREAD_TIMES_FILE=times)
        for label, folder in folders.items():
            commands = {"this": [this], "stdio": [stdio], "plain": [plain]}
            commands.update({name: [program] for name, program in others.items()})
            results = {name: [] for name in commands}
            # In turn, the order reversed every other round: a run leaves merge.txt to
            # the next (replaced, or emptied and written by the plain program), and
            # what it finds there changes the next one's time.
            for round_number in range(runs):
                order = list(commands.items())
                if round_number % 2 == 1:
                    order.reverse()
                for name, command in order:
                    results[name].append(run(command, folder, shell=False, sync=False))
            # The threads a run starts, told by a run of its own: writing them down
            # takes a file of its own, which the timed runs are spared.
            run([this], folder, shell=False, env=counting, sync=False)
            threads = thread_times(times)[2]
            wall = {name: statistics.median(r[0] for r in values) for name, values in results.items()}
            cpu = {name: statistics.median(r[1] for r in values) for name, values in results.items()}
            print(f"{label}:")
            for name in commands:
                print(f"  {name:6} {wall[name] * 1000:7.2f} ms wall {cpu[name] * 1000:7.2f} ms "
                      f"processor   ({wall[name] / wall['plain']:.2f} of plain)")
            over_plain = wall["this"] / wall["plain"]
            print(f"  this / plain:  {over_plain:5.2f}   (goal <= 1.2)  {verdict(over_plain <= 1.2)}")
            print(f"  threads started: {threads}   (goal: none)  {verdict(threads == 0)}")
    finally:
        shutil.rmtree(top)


def fuzzers(seconds):
    fuzz = build("fuzz")
    top = tempfile.mkdtemp(prefix="associations-fuzz-")
    try:
        print(f"fuzzers: {seconds} s each over a copy of their seeds")
        for target in ("reader", "pipeline", "chunk"):
            corpus = os.path.join(top, target)
            shutil.copytree(os.path.join(ROOT, "fuzz", "corpus", target), corpus)
            report = subprocess.run(
                [os.path.join(fuzz, "fuzz", f"{target}_fuzzer"), f"-max_total_time={seconds}",
                 "-print_final_stats=1", corpus], capture_output=True, text=True, check=True)
            found = re.search(r"stat::average_exec_per_sec:\s+(\d+)", report.stderr)
            rate = int(found.group(1)) if found else 0
            goal = f"   (goal >= 1000)  {verdict(rate >= 1000)}" if target == "pipeline" else ""
            print(f"  {target}_fuzzer: {rate} executions a second{goal}")
    finally:
        shutil.rmtree(top)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lines", type=int, default=2_000_000)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--shapes", default="repeat,distinct,noisy")
    parser.add_argument("--cores", type=int, default=0)
    parser.add_argument("--scaling", action="store_true")
    parser.add_argument("--loaded", action="store_true")
    parser.add_argument("--small", action="store_true")
    parser.add_argument("--fuzzers", type=int, default=0, metavar="SECONDS")
    parser.add_argument("--also", action="append", default=[], metavar="NAME=PROGRAM")
    args = parser.parse_args()
    others = {}
    for other in args.also:
        name, separator, program = other.partition("=")
        if not separator or not name or name in ("this", "one", "stdio", "floor", "plain"):
            parser.error(f"--also takes NAME=PROGRAM, not {other!r}")
        others[name] = os.path.abspath(program)
    if args.fuzzers > 0:
        fuzzers(args.fuzzers)
    elif args.small:
        small(args, others)
    else:
        large(args, others)


if __name__ == "__main__":
    main()
