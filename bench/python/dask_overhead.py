"""What the Dask path costs per group: calyndra.fit_many in one process against
calyndra.dask.fit_many on a LocalCluster of worker processes, on synthetic groups.

    PYTHONPATH=build/python /usr/bin/python3 bench/python/dask_overhead.py [--groups 200] [--workers 2]

Each timing is the median of --repeat runs, after one unmeasured run of each (imports, the
workers' first import of calyndra). The overhead is the Dask run's wall time beyond a
perfect split of the one-thread fit over the workers (each worker fits on one thread), per
group; the cluster's start is not counted.
"""

import argparse
import logging
import statistics
import time

import numpy as np
import pandas as pd

import calyndra
import calyndra.dask
from distributed import Client, LocalCluster

CATEGORIES = ["owner", "renter", "social"]


def synthetic(groups: int, years: int = 15, seed: int = 7) -> pd.DataFrame:
    """Long rows of ``groups`` series of three shares drifting over ``years``, with the
    noise of a survey of a few hundred."""
    rng = np.random.default_rng(seed)
    parts = []
    for g in range(groups):
        start, slope = rng.normal(0, 0.6, 3), rng.normal(0, 0.08, 3)
        t = np.arange(years)
        logits = start[None, :] + slope[None, :] * t[:, None]
        mean = np.exp(logits) / np.exp(logits).sum(axis=1, keepdims=True)
        surveys = rng.integers(200, 600, years)
        shares = np.array([rng.dirichlet(n * m) for n, m in zip(surveys, mean)])
        parts.append(pd.DataFrame({"area": f"a{g // 10:03d}", "band": f"b{g % 10}",
                                   "year": np.repeat(2000 + t, 3), "category": CATEGORIES * years,
                                   "share": shares.reshape(-1), "surveys": np.repeat(surveys, 3)}))
    return pd.concat(parts, ignore_index=True)


def median_seconds(run, repeat: int) -> float:
    run()
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--groups", type=int, default=200)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--npartitions", type=int, default=None, help="the pieces (default: calyndra.dask's)")
    args = parser.parse_args()

    frame = synthetic(args.groups)
    by, model = ["area", "band"], calyndra.CSM(staged=True)
    all_threads = calyndra.threads()
    every = median_seconds(lambda: calyndra.fit_many(frame, by, model), args.repeat)
    calyndra.set_threads(1)
    one = median_seconds(lambda: calyndra.fit_many(frame, by, model), args.repeat)

    with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True, dashboard_address=None,
                      silence_logs=logging.ERROR) as cluster, Client(cluster) as client:
        client.run(calyndra.set_threads, 1)
        spread = median_seconds(lambda: calyndra.dask.fit_many(frame, by, model, npartitions=args.npartitions),
                                args.repeat)
        # Same work measured: the tables must be the single process's.
        a, b = calyndra.fit_many(frame, by, model), calyndra.dask.fit_many(frame, by, model)
        pd.testing.assert_frame_equal(a.tidy, b.tidy, check_exact=True)
        pd.testing.assert_frame_equal(a.summary.drop(columns="seconds"), b.summary.drop(columns="seconds"),
                                      check_exact=True)

    n = args.groups
    pieces = args.npartitions or "default"
    print(f"{n} groups, CSM(staged=True), median of {args.repeat}, {pieces} pieces")
    print(f"one process, {all_threads} threads:  {every * 1e3:9.1f} ms  {every / n * 1e3:7.3f} ms/group")
    print(f"one process, 1 thread:     {one * 1e3:9.1f} ms  {one / n * 1e3:7.3f} ms/group")
    print(f"dask, {args.workers} workers x 1 thread: {spread * 1e3:9.1f} ms  {spread / n * 1e3:7.3f} ms/group")
    ideal = one / args.workers
    print(f"overhead beyond a perfect split: {(spread - ideal) * 1e3:.1f} ms, {(spread - ideal) / n * 1e3:.3f} ms/group")


if __name__ == "__main__":
    main()
