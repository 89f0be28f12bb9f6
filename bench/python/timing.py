"""The Python module's timings, each the median of repeated runs on 2 worker threads:

1. CSM().fit() and CSM(staged=True).fit() on examples/housing_tenure.csv, and the global fit
   followed by predict() over the observed years, set against the same calls in C++
   (csm_chain_api_bench, when its path is given);
2. fit_many over 1000 groups (global fit, 20 starts, delta bounds; and the staged fit) set
   against `calyndra csm FILE --by group` on the same file (when the tool's path is given);
3. eight staged fits of memory 1 on one Python thread and on two (the C++ side on one worker
   thread each), which shows the GIL released during fits.

Usage: PYTHONPATH=BUILD/python /usr/bin/python3 bench/python/timing.py \
           [--bench BUILD/bench/csm/csm_chain_api_bench] [--cli BUILD/apps/calyndra/calyndra]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import pandas as pd

import calyndra

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "batch"))
from draw_groups import draw_groups  # noqa: E402  the groups of bench/batch/batch_runs.sh

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


def median_seconds(work, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def cxx_medians(bench):
    done = subprocess.run([bench, "--benchmark_repetitions=9", "--benchmark_report_aggregates_only=true",
                           "--benchmark_format=json"], capture_output=True, text=True, check=True)
    out = {}
    for b in json.loads(done.stdout)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            out[b["run_name"]] = b["real_time"] / 1000.0  # ms to s
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", help="the csm_chain_api_bench program")
    parser.add_argument("--cli", help="the calyndra tool")
    parser.add_argument("--groups", type=int, default=1000)
    args = parser.parse_args()
    calyndra.set_threads(2)
    housing = pd.read_csv(EXAMPLES / "housing_tenure.csv", comment="#", index_col=0)

    print("1. one series, examples/housing_tenure.csv (median of 21)")
    cxx = cxx_medians(args.bench) if args.bench else {}
    calls = [
        ("CSM(staged=True).fit()", lambda: calyndra.CSM(staged=True).fit(housing), "BM_Fit/starts:0/real_time"),
        ("CSM().fit()", lambda: calyndra.CSM().fit(housing), "BM_Fit/starts:20/real_time"),
        ("CSM().fit().predict()", lambda: calyndra.CSM().fit(housing).predict(),
         "BM_FitAndPredict/starts:20/real_time"),
    ]
    for label, work, name in calls:
        seconds = median_seconds(work, 21)
        line = f"   {label:<26} {seconds * 1000:8.2f} ms"
        if name in cxx:
            line += f"   C++ {cxx[name] * 1000:8.2f} ms   ratio {seconds / cxx[name]:.3f}"
        print(line)

    print(f"2. fit_many over {args.groups} groups (median of 3)")
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "groups.csv")
        draw_groups(path, args.groups)
        frame = pd.read_csv(path, dtype={"group": str})
        runs = [("global, 20 starts, delta bounds", calyndra.CSM(bounds="delta"), ["--bounds", "delta"]),
                ("staged", calyndra.CSM(staged=True), ["--starts", "1"])]
        for label, model, flags in runs:
            seconds = median_seconds(lambda: calyndra.fit_many(frame, by="group", model=model), 3)
            line = f"   {label:<34} {seconds:7.2f} s"
            if args.cli:
                command = [args.cli, "csm", path, "--by", "group", "--threads", "2", "--csv",
                           os.path.join(work, "tidy.csv"), "--summary", os.path.join(work, "summary.csv"), *flags]
                cli = median_seconds(lambda: subprocess.run(command, check=True, capture_output=True), 3)
                line += f"   CLI {cli:7.2f} s   ratio {seconds / cli:.3f}"
            print(line)

    print("3. eight staged fits of memory 1 (median of 5), one worker thread per fit")
    calyndra.set_threads(1)
    model = calyndra.CSM(memory=1, staged=True)

    def fits(count):
        for _ in range(count):
            model.fit(housing)

    def two_threads():
        workers = [threading.Thread(target=fits, args=(4,)) for _ in range(2)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()

    one = median_seconds(lambda: fits(8), 5)
    two = median_seconds(two_threads, 5)
    print(f"   one thread {one:.3f} s, two threads {two:.3f} s: {one / two:.2f} times as fast")
    return 0


if __name__ == "__main__":
    sys.exit(main())
