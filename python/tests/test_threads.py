"""Fits let the rest of Python run: they release the GIL, and Ctrl-C stops them with
KeyboardInterrupt."""

import subprocess
import threading
import time

import pytest

import calyndra

PYTHON = "/usr/bin/python3"

# SIGINT's default Python handler first: a test runner may have started us with SIGINT
# ignored, which the child would inherit. Two worker threads make the uninterrupted fits
# take minutes whatever the machine: 1000 starts of a memory-2 chain, or 200 series of them.
INTERRUPTED = r"""
import os, signal, sys, threading, time
signal.signal(signal.SIGINT, signal.default_int_handler)
import calyndra, pandas as pd
calyndra.set_threads(2)
housing = pd.read_csv(sys.argv[1], comment="#", index_col=0)
threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
start = time.monotonic()
try:
    if sys.argv[2] == "one":
        calyndra.CSM(memory=2, starts=1000).fit(housing)
    else:
        many = pd.concat([housing.reset_index().assign(group=g) for g in range(200)])
        calyndra.fit_many(many, by="group", model=calyndra.CSM(memory=2, starts=20))
    print("finished")
except KeyboardInterrupt:
    print(f"caught KeyboardInterrupt after {time.monotonic() - start:.1f} s")
# The next fit runs as if nothing had happened.
print(repr(calyndra.CSM(staged=True).fit(housing).fit_error))
"""


def run_interrupted(housing_path, what):
    return subprocess.run([PYTHON, "-c", INTERRUPTED, str(housing_path), what], capture_output=True, text=True,
                          timeout=60)


@pytest.mark.parametrize("what", ["one", "many"])
def test_ctrl_c_stops_a_fit(housing_path, housing, what):
    done = run_interrupted(housing_path, what)
    assert done.returncode == 0, done.stderr
    caught, after = done.stdout.splitlines()
    assert caught.startswith("caught KeyboardInterrupt after"), done.stdout + done.stderr
    # Stopped soon after the signal, not at the end of minutes of fitting.
    assert float(caught.split()[-2]) < 20
    assert float(after) == calyndra.CSM(staged=True).fit(housing).fit_error


def test_fits_release_the_gil(housing):
    model = calyndra.CSM(memory=2, starts=10)
    inside = threading.Event()
    outcome = {}

    def fit():
        inside.set()
        try:
            outcome["fit"] = model.fit(housing)
        finally:
            inside.clear()

    worker = threading.Thread(target=fit)
    worker.start()
    inside.wait()
    # With the GIL held through the fit this loop would not run until it ended; released,
    # it runs on beside the fit's second or more of work.
    turns = 0
    while inside.is_set():
        turns += 1
        time.sleep(0.002)
    worker.join()
    assert turns >= 20
    # And the fit made beside the loop is the one made alone.
    assert outcome["fit"].fit_error == model.fit(housing).fit_error
