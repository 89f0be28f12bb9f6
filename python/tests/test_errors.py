"""Bad input raises ValueError with the library's message, before any fit."""

import re

import numpy as np
import pytest

import calyndra

STAGED = calyndra.CSM(staged=True)


def shares_of(frame):
    return frame[["owner", "renter", "family"]].to_numpy()


def with_cell(frame, year, column, value):
    changed = frame.copy()
    changed[column] = changed[column].astype(object if isinstance(value, str) else np.float64)
    changed.loc[year, column] = value
    return changed


FIT_CASES = [
    # model, how the data are bent, the message
    (STAGED, lambda h: dict(data=shares_of(h), times=h.index, surveys=h["surveys"].to_numpy()[:-1]),
     "15 times but 14 survey numbers"),
    (calyndra.MLR(), lambda h: dict(data=shares_of(h)[:-1], times=h.index[:-1], surveys=h["surveys"].to_numpy()),
     "14 times but 15 survey numbers"),
    (STAGED, lambda h: dict(data=with_cell(h, 2008, "renter", np.nan)),
     "Observed share nan of category 2 in year 2008 is negative or not finite"),
    (STAGED, lambda h: dict(data=with_cell(h, 2005, "owner", np.inf)),
     "Observed share inf of category 1 in year 2005 is negative or not finite"),
    (calyndra.MLR(), lambda h: dict(data=with_cell(h, 2008, "renter", np.nan)),
     "MLR: the share of category 1 at index 3 is nan; shares must be finite and not negative"),
    (STAGED, lambda h: dict(data=with_cell(h, 2009, "renter", "n/a")),
     "column 'renter' holds object values, not shares"),
    (STAGED, lambda h: dict(data=with_cell(h, 2007, "surveys", -3)),
     "Survey count -3 in year 2007 is negative or not finite"),
    (calyndra.CSM(staged=True, memory=-1), lambda h: dict(data=h), "Memory length cannot be negative"),
    (calyndra.CSM(memory=-1), lambda h: dict(data=h), "Memory length cannot be negative"),
    (calyndra.CSM(staged=True, bootstrap=-1), lambda h: dict(data=h),
     "Number of bootstrapping iterations cannot be negative"),
    (calyndra.CSM(starts=0), lambda h: dict(data=h), "Number of starts must be at least 1"),
    (calyndra.CSM(starts=1001), lambda h: dict(data=h), "Number of starts cannot exceed 1000"),
    (STAGED, lambda h: dict(data=h, surveys="n"), "there is no column 'n' of survey counts"),
    (STAGED, lambda h: dict(data=shares_of(h)[:, 0], times=h.index),
     "the shares must be a T x K array (one row per time), not of shape (15,)"),
]


@pytest.mark.parametrize("model, bend, message", FIT_CASES)
def test_fit_refuses(housing, model, bend, message):
    arguments = bend(housing)
    data = arguments.pop("data")
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        model.fit(data, **arguments)


@pytest.mark.parametrize("options, message", [
    (dict(bounds="bayes"), "bounds must be 'profile' or 'delta', not 'bayes'"),
    (dict(starts=2.5), "starts must be a whole number, not 2.5"),
    (dict(seed=-1), "seed must be 0 or more, not -1"),
])
def test_model_refuses(options, message):
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        calyndra.CSM(**options)


@pytest.fixture(scope="module")
def results(housing):
    return {"csm": STAGED.fit(housing), "mlr": calyndra.MLR().fit(housing)}


@pytest.mark.parametrize("which", ["csm", "mlr"])
@pytest.mark.parametrize("level, message", [
    (0.0, "Confidence level must be higher than 0"),
    (1.0, "Confidence level must be lower than 1"),
    (float("nan"), "Confidence level must be a number"),
    ("0.9", "level must be a number, not '0.9'"),
])
def test_predict_refuses_a_bad_level(results, which, level, message):
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        results[which].predict(years=[2021], level=level)


FROM_FIRST = "years must be whole years from 2005 (the first observed year) on"


@pytest.mark.parametrize("years, message", [
    ([2004, 2010], FROM_FIRST),
    ([2010.5], FROM_FIRST),
    ([], "years must be one or more years"),
])
def test_chain_predicts_only_whole_years_from_the_first(results, years, message):
    for call in (results["csm"].predict, results["csm"].summary):
        with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
            call(years=years)


def test_fit_many_refuses_a_missing_key(housing):
    with pytest.raises(ValueError, match="^there is no key column 'region'$"):
        calyndra.fit_many(housing.reset_index(), by="region")


def test_regression_predicts_only_finite_times(results):
    with pytest.raises(ValueError, match="^MLR: the extrapolation time at index 1 is nan; times must lie within"):
        results["mlr"].predict(years=[2021, np.nan])
