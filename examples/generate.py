#!/usr/bin/env python3
"""Writes the example data sets of this folder. They are synthetic, not survey results:
each is drawn from a known model with multinomial survey noise and a fixed seed, so the
files are reproducible and the model behind them is known exactly.

    python3 examples/generate.py      # rewrites examples/*.csv

Standard library only.
"""
import math
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))


def survey(rng, shares, respondents):
    """Shares observed in a survey of `respondents` people drawn from `shares`."""
    counts = [0] * len(shares)
    for _ in range(respondents):
        u = rng.random()
        k = 0
        while k + 1 < len(shares) and u >= shares[k]:
            u -= shares[k]
            k += 1
        counts[k] += 1
    return [c / respondents for c in counts]


def write(name, source, header, rows):
    with open(os.path.join(HERE, name), "w", newline="\n") as f:
        f.write("# source: " + source + "\n")
        f.write(",".join(header) + "\n")
        for row in rows:
            f.write(",".join(row) + "\n")


def housing_tenure():
    """K = 3 yearly observations 2005-2020 without 2012, from a Markov chain."""
    seed = 20240611
    rng = random.Random(seed)
    states = ["owner", "renter", "family"]
    # transition[j][i]: probability of moving from state i to state j in one year.
    transition = [[0.95, 0.08, 0.05],
                  [0.03, 0.88, 0.15],
                  [0.02, 0.04, 0.80]]
    shares = [0.55, 0.30, 0.15]
    rows = []
    for year in range(2005, 2021):
        if year != 2012:  # no survey that year
            respondents = rng.randint(400, 1200)
            observed = survey(rng, shares, respondents)
            rows.append([str(year)] + ["%.6f" % s for s in observed] + [str(respondents)])
        shares = [sum(transition[j][i] * shares[i] for i in range(3)) for j in range(3)]
    write("housing_tenure.csv",
          "synthetic, not survey data: examples/generate.py (seed %d) draws it from the 3-state "
          "Markov chain given there (start 0.55/0.30/0.15 in 2005; yearly stays 0.95/0.88/0.80) "
          "with multinomial survey noise; no survey in 2012" % seed,
          ["year"] + states + ["surveys"], rows)


def commute_mode():
    """K = 4 yearly observations 2000-2018, from a multinomial logistic model in time."""
    seed = 20240612
    rng = random.Random(seed)
    modes = ["car", "transit", "bicycle", "walk"]
    # Log-odds against car: intercept + slope * (year - 2000).
    intercepts = [0.0, -1.0, -2.5, -1.8]
    slopes = [0.0, 0.04, 0.09, 0.01]
    rows = []
    for year in range(2000, 2019):
        eta = [a + b * (year - 2000) for a, b in zip(intercepts, slopes)]
        total = sum(math.exp(e) for e in eta)
        shares = [math.exp(e) / total for e in eta]
        respondents = rng.randint(300, 800)
        observed = survey(rng, shares, respondents)
        rows.append([str(year)] + ["%.6f" % s for s in observed] + [str(respondents)])
    write("commute_mode.csv",
          "synthetic, not survey data: examples/generate.py (seed %d) draws it from the "
          "multinomial logistic model given there (log-odds against car: transit -1.0+0.04t, "
          "bicycle -2.5+0.09t, walk -1.8+0.01t, t = year - 2000) with multinomial survey noise" % seed,
          ["year"] + modes + ["surveys"], rows)


if __name__ == "__main__":
    housing_tenure()
    commute_mode()
