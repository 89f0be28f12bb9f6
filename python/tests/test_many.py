"""fit_many is `calyndra csm/mlr --by`: the same tidy numbers and summary, bit for bit."""

import subprocess

import numpy as np
import pandas as pd
import pytest

import calyndra
from conftest import EXAMPLES

REGIONS = EXAMPLES / "regions" / "regions.csv"
KEYS = ["region", "age"]
NUMBERS = ["year", "share", "lower", "upper"]


@pytest.fixture(scope="module")
def regions():
    return pd.read_csv(REGIONS, dtype={"region": str, "age": str})


def cli_tables(cli, tmp_path, command, options):
    tidy, summary = tmp_path / "tidy.csv", tmp_path / "summary.csv"
    subprocess.run([cli, command, str(REGIONS), "--by", ",".join(KEYS), "--csv", str(tidy), "--summary",
                    str(summary), *options], check=True, capture_output=True)
    # round_trip: the tool writes the shortest text that reads back as the same double.
    read = lambda path: pd.read_csv(path, dtype={"region": str, "age": str, "seed": str},
                                    float_precision="round_trip", keep_default_na=False)
    return read(tidy), read(summary)


@pytest.mark.parametrize("model, keywords, command, options", [
    (calyndra.CSM(staged=True), {}, "csm", ["--starts", "1"]),
    (calyndra.CSM(starts=3, bounds="delta"), {"level": 0.8, "ahead": 2}, "csm",
     ["--starts", "3", "--bounds", "delta", "--conf", "0.8", "--ahead", "2"]),
    (calyndra.CSM(staged=True, memory=1), {"periods": 18}, "csm", ["--starts", "1", "--memory", "1", "--extrap", "18"]),
    (calyndra.MLR(), {"ahead": 3}, "mlr", ["--ahead", "3"]),
], ids=["staged", "global-delta", "staged-m1", "mlr"])
def test_fit_many_equals_the_command_line(cli, tmp_path, regions, model, keywords, command, options):
    tidy, summary = calyndra.fit_many(regions, by=KEYS, model=model, **keywords)
    cli_tidy, cli_summary = cli_tables(cli, tmp_path, command, options)

    assert cli_summary["error"].eq("").all()
    assert tidy[KEYS + ["category", "kind"]].astype(str).equals(cli_tidy[KEYS + ["category", "kind"]])
    for column in NUMBERS:
        assert np.array_equal(tidy[column].to_numpy(np.float64), cli_tidy[column].to_numpy(np.float64)), column
    observed = cli_tidy["observed"].replace("", np.nan).astype(np.float64)
    assert np.array_equal(tidy["observed"].to_numpy(np.float64), observed.to_numpy(), equal_nan=True)

    assert summary[KEYS].equals(cli_summary[KEYS])
    for column in ("fit_error", "aic"):
        assert np.array_equal(summary[column].to_numpy(np.float64), cli_summary[column].to_numpy(np.float64))
    assert summary["seed"].astype(str).tolist() == cli_summary["seed"].tolist()
    assert summary["options"].tolist() == cli_summary["options"].tolist()


def test_a_bad_group_is_reported_while_the_others_fit(regions):
    broken = regions.copy()
    bad = (broken["region"] == "East") & (broken["age"] == "45+")
    broken.loc[bad & (broken["year"] == 2012) & (broken["category"] == "owner"), "share"] = -0.1
    tidy, summary = calyndra.fit_many(broken, by=KEYS, model=calyndra.CSM(staged=True))

    error = summary.set_index(KEYS)["error"]
    assert error[("East", "45+")] == "Observed share -0.1 of category 1 in year 2012 is negative or not finite"
    assert error.drop(("East", "45+")).eq("").all()
    assert not ((tidy["region"] == "East") & (tidy["age"] == "45+")).any()
    # The other groups' numbers do not depend on the broken one.
    clean, _ = calyndra.fit_many(regions[~bad], by=KEYS, model=calyndra.CSM(staged=True))
    pd.testing.assert_frame_equal(tidy.reset_index(drop=True), clean.reset_index(drop=True))
