"""Draws a file of G groups for the batch timings: K = 3, 15 years (2010 to 2024), memory 0,
each group with its own chain (stays of 0.80 to 0.95) and 200 to 1000 surveys a year.

Usage: /usr/bin/python3 bench/batch/draw_groups.py G FILE
"""

import random
import sys


def draw_groups(path: str, groups: int) -> None:
    rng = random.Random(7)
    with open(path, "w") as f:
        f.write("group,year,category,share,surveys\n")
        for g in range(groups):
            stay = [0.80 + 0.15 * rng.random() for _ in range(3)]
            T = [[stay[i] if j == i else (1 - stay[i]) / 2 for j in range(3)] for i in range(3)]
            p = [0.5, 0.3, 0.2]
            for year in range(2010, 2025):
                n = rng.randint(200, 1000)
                counts = [0, 0, 0]
                for _ in range(n):
                    u, k = rng.random(), 0
                    while k < 2 and u >= p[k]:
                        u -= p[k]
                        k += 1
                    counts[k] += 1
                for k, name in enumerate(("a", "b", "c")):
                    f.write(f"g{g:06d},{year},{name},{counts[k] / n:.4f},{n}\n")
                p = [sum(p[i] * T[i][j] for i in range(3)) for j in range(3)]


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    draw_groups(sys.argv[2], int(sys.argv[1]))
