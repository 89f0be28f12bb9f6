"""The package's numbers are the worksheet functions' (as `calyndra eval` returns them), bit
for bit: the fitted chain or regression, the extrapolation and its bounds."""

import numpy as np
import pytest

import calyndra
from conftest import eval_formula

# The example's cells: header on row 2, data on rows 3 to 17.
CELLS = "A3:A17,B3:D17,E3:E17"
PERIODS = 20  # four years past the last observed one
LEVELS = (0.95, 0.8)


def blocks(array):
    """The worksheet's array as {label: rows of numbers}: the parameters' blocks, the
    extrapolation's blocks after the "Extrapolation Times" row."""
    rows = array[1:]  # the first row only gives the size
    split = next(i for i, row in enumerate(rows) if row[0] == "Extrapolation Times")

    def cut(header, body):
        starts = [c for c, label in enumerate(header) if label != ""] + [len(header)]
        return {header[a]: [[x for x in row[a:b] if x != ""] for row in body] for a, b in zip(starts, starts[1:])}

    out = cut(rows[0], rows[1:split])
    out.update(cut(rows[split], rows[split + 1:]))
    return {label: [r for r in body if r] for label, body in out.items()}


def flat(block):
    return np.array([x for row in block for x in row], dtype=np.float64)


def exactly(actual, expected):
    actual, expected = np.asarray(actual, dtype=np.float64), np.asarray(expected, dtype=np.float64)
    assert actual.shape == expected.shape
    assert np.array_equal(actual, expected), np.max(np.abs(actual - expected))


CHAIN_CASES = [
    # model options, the worksheet call's extra arguments after the level
    pytest.param(dict(staged=True), "0,0,TRUE", "vantorelCSM", id="staged-m0"),
    pytest.param(dict(staged=True, memory=1), "1,0,TRUE", "vantorelCSM", id="staged-m1"),
    pytest.param(dict(staged=True, use_mma=False), "0,0,FALSE", "vantorelCSM", id="staged-m0-nomma"),
    pytest.param(dict(staged=True, bootstrap=20), "0,20,TRUE", "vantorelCSM", id="staged-m0-boot"),
    pytest.param(dict(staged=True, memory=1, bootstrap=20), "1,20,TRUE", "vantorelCSM", id="staged-m1-boot"),
    pytest.param(dict(starts=20), "0,0,TRUE,20", "vantorelCSMGlobal", id="global-m0"),
    pytest.param(dict(starts=20, memory=1), "1,0,TRUE,20", "vantorelCSMGlobal", id="global-m1"),
    pytest.param(dict(starts=20, bootstrap=20), "0,20,TRUE,20", "vantorelCSMGlobal", id="global-m0-boot"),
    pytest.param(dict(starts=5, memory=1, bootstrap=20), "1,20,TRUE,5", "vantorelCSMGlobal",
                 id="global-m1-boot"),
]


@pytest.mark.parametrize("options, arguments, function", CHAIN_CASES)
def test_chain_equals_worksheet(cli, housing_path, housing, options, arguments, function):
    result = calyndra.CSM(**options).fit(housing)
    t0 = int(housing.index.min())
    K = len(result.categories)
    # Both levels from the one result object: the second reuses the first's bootstrap draws
    # and must still be the worksheet's numbers at that level.
    for level in LEVELS:
        sheet = blocks(eval_formula(cli, housing_path, f"={function}({CELLS},{PERIODS},{level},{arguments})"))
        frame = result.predict(years=range(t0, t0 + PERIODS), level=level)
        extrapolated = np.array(sheet["Extrapolated Probabilities"], dtype=np.float64)
        exactly(frame["year"].unique(), flat(sheet["Extrapolation Times"]))
        exactly(frame["mean"], extrapolated.reshape(-1))
        exactly(frame["mean_ci_lower"], flat(sheet["Lower Bounds"]))
        exactly(frame["mean_ci_upper"], flat(sheet["Upper Bounds"]))
        assert extrapolated.shape == (PERIODS, K)

    assert result.fit_error == sheet["Fit Error"][0][0]
    exactly(result.initial, flat(sheet["Initial State"]))
    exactly(result.transition.T, np.array(sheet["Transition Matrix"], dtype=np.float64))
    if function == "vantorelCSMGlobal":
        assert result.diagnostics["starts"] == sheet["Starts"][0][0]
        assert result.diagnostics["reached_best"] == sheet["Reached Best"][0][0]
        assert result.diagnostics["kkt_residual"] == sheet["KKT Residual"][0][0]


def test_chain_predicts_a_subset_of_years_as_the_longer_extrapolation(cli, housing_path, housing):
    """Years asked out of order and with gaps are the worksheet's rows for those years."""
    result = calyndra.CSM(staged=True).fit(housing)
    sheet = blocks(eval_formula(cli, housing_path, f"=vantorelCSM({CELLS},18,0.9)"))
    wanted = [2022, 2005, 2012]
    frame = result.predict(years=wanted, level=0.9)
    rows = [int(y) - 2005 for y in wanted]
    exactly(frame["mean"], np.array(sheet["Extrapolated Probabilities"])[rows].reshape(-1))
    exactly(frame["mean_ci_upper"], np.array(sheet["Upper Bounds"])[rows].reshape(-1))


@pytest.mark.parametrize("times, level", [([2021, 2025], 0.95), ([2005, 2012.5, 2030], 0.8)])
def test_regression_equals_worksheet(cli, housing_path, housing, times, level):
    result = calyndra.MLR().fit(housing)
    constant = "{" + ",".join(f"{t:g}" for t in times) + "}"
    sheet = blocks(eval_formula(cli, housing_path, f"=vantorelMLR({CELLS},{constant},{level})"))
    assert result.fit_error == sheet["Fit Error"][0][0]
    exactly(result.params["intercept"], flat(sheet["A"]))
    exactly(result.params["slope"], flat(sheet["B"]))
    exactly(result.cov_params(), np.array(sheet["A,B Covariance Matrix"], dtype=np.float64))
    frame = result.predict(years=times, level=level)
    exactly(frame["year"].unique(), flat(sheet["Extrapolation Times"]))
    exactly(frame["mean"], flat(sheet["Extrapolated Probabilities"]))
    exactly(frame["mean_ci_lower"], flat(sheet["Lower Bounds"]))
    exactly(frame["mean_ci_upper"], flat(sheet["Upper Bounds"]))
