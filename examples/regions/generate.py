#!/usr/bin/python3
# Writes regions.csv beside it: synthetic housing tenure shares (owner, renter, social) for 8 regions x 2 age bands,
# 2010-2024 with a year or two missing in some groups, each group drawn from its own known 3-state Markov chain with
# multinomial survey noise (150-1200 respondents a year). Fixed seed, standard library only: the file is reproducible.
import os
import random
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the examples
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from generate import survey  # noqa: E402  the single-series examples' survey draw

HERE = os.path.dirname(os.path.abspath(__file__))
SEED = 20250114
REGIONS = ["North", "South", "East", "West", "Centre", "Coast", "Highlands", "Islands"]
AGES = ["18-44", "45+"]
CATEGORIES = ["owner", "renter", "social"]
YEARS = range(2010, 2025)


def chain(rng, age):
    """transition[j][i]: the probability of moving from state i to state j in one year."""
    stays = [rng.uniform(0.92, 0.97), rng.uniform(0.80, 0.90), rng.uniform(0.85, 0.93)]
    # Where those who leave a state go: renters mostly buy when older, owners mostly rent.
    leave_to = [[None, 0.8, 0.2], [0.7 if age == "45+" else 0.5, None, 0.3], [0.3, 0.7, None]]
    transition = [[0.0] * 3 for _ in range(3)]
    for i in range(3):
        for j in range(3):
            transition[j][i] = stays[i] if i == j else (1.0 - stays[i]) * leave_to[i][j]
    return transition


def start(rng, age):
    owner = rng.uniform(0.30, 0.45) if age == "18-44" else rng.uniform(0.60, 0.75)
    social = rng.uniform(0.10, 0.20)
    return [owner, 1.0 - owner - social, social]


def main():
    rng = random.Random(SEED)
    rows = []
    for g, (region, age) in enumerate((r, a) for r in REGIONS for a in AGES):
        transition = chain(rng, age)
        shares = start(rng, age)
        # Some groups miss a survey year or two, never the first or the last.
        missing = set(rng.sample(list(YEARS)[1:-1], g % 3)) if g % 2 == 1 else set()
        for year in YEARS:
            if year not in missing:
                respondents = rng.randint(150, 1200)
                for category, share in zip(CATEGORIES, survey(rng, shares, respondents)):
                    rows.append([region, age, str(year), category, "%.4f" % share, str(respondents)])
            shares = [sum(transition[j][i] * shares[i] for i in range(3)) for j in range(3)]
    with open(os.path.join(HERE, "regions.csv"), "w", newline="\n") as f:
        f.write("region,age,year,category,share,surveys\n")
        for row in rows:
            f.write(",".join(row) + "\n")


if __name__ == "__main__":
    main()
