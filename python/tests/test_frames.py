"""What the results look like to a pandas user: labels, layouts, and the input forms that
must all give the same fit."""

import numpy as np
import pandas as pd
import pytest

import calyndra

CATEGORIES = ["owner", "renter", "family"]


@pytest.fixture(scope="module")
def staged(housing):
    return calyndra.CSM(staged=True).fit(housing)


@pytest.fixture(scope="module")
def regression(housing):
    return calyndra.MLR().fit(housing)


@pytest.mark.parametrize("which", ["staged", "regression"])
def test_predict_is_one_row_per_year_and_category(request, which):
    result = request.getfixturevalue(which)
    frame = result.predict(years=[2021, 2023])
    assert list(frame.columns) == ["year", "category", "mean", "mean_ci_lower", "mean_ci_upper"]
    assert frame["year"].tolist() == [2021.0] * 3 + [2023.0] * 3
    assert frame["category"].tolist() == CATEGORIES * 2
    assert list(frame["category"].cat.categories) == CATEGORIES
    assert (frame["mean_ci_lower"] <= frame["mean"]).all() and (frame["mean"] <= frame["mean_ci_upper"]).all()
    np.testing.assert_allclose(frame.groupby("year")["mean"].sum(), 1.0)


def test_predict_defaults_to_the_observed_years(staged, housing):
    # 2012 has no survey but is a year of the chain's path.
    assert staged.predict()["year"].unique().tolist() == list(range(2005, 2021))


@pytest.mark.parametrize("memory, histories", [
    (0, CATEGORIES),
    (1, [f"{a}>{b}" for a in CATEGORIES for b in CATEGORIES]),
])
def test_chain_parameters_are_labelled_by_history(housing, memory, histories):
    result = calyndra.CSM(staged=True, memory=memory).fit(housing)
    assert result.initial.index.tolist() == histories
    assert result.transition.index.tolist() == histories
    assert result.transition.columns.tolist() == CATEGORIES
    # Each history's next-year distribution is a row.
    np.testing.assert_allclose(result.transition.sum(axis=1), 1.0)
    np.testing.assert_allclose(result.initial.sum(), 1.0)


def test_regression_parameters_are_labelled(regression):
    assert regression.params.index.tolist() == CATEGORIES[1:]
    assert regression.params.columns.tolist() == ["intercept", "slope"]
    cov = regression.cov_params()
    expected = [(c, k) for c in ("intercept", "slope") for k in CATEGORIES[1:]]
    assert cov.index.tolist() == expected and cov.columns.tolist() == expected
    assert cov.loc[("slope", "family"), ("slope", "family")] > 0


def long_form(housing):
    """One row per year and category, the latest year first (the categories keep their
    order, which is the order of first appearance)."""
    latest_first = housing.iloc[::-1].rename_axis("year").reset_index()
    return latest_first.melt(["year", "surveys"], CATEGORIES, var_name="kind", value_name="p")


@pytest.mark.parametrize("model", [calyndra.CSM(staged=True, memory=1), calyndra.MLR()], ids=["csm", "mlr"])
@pytest.mark.parametrize("form", ["long", "array", "time column"])
def test_every_input_form_gives_the_same_fit(housing, model, form):
    wide = model.fit(housing)
    if form == "long":
        other = model.fit(long_form(housing), time="year", category="kind", share="p")
    elif form == "array":
        other = model.fit(housing[CATEGORIES].to_numpy(), times=housing.index.to_numpy(),
                          surveys=housing["surveys"].to_numpy(), categories=CATEGORIES)
    else:
        other = model.fit(housing.reset_index(), time="year")
    assert other.fit_error == wide.fit_error
    pd.testing.assert_frame_equal(other.predict(), wide.predict(), check_exact=True)


def test_array_without_names_numbers_the_categories(housing):
    result = calyndra.MLR().fit(housing[CATEGORIES].to_numpy(), times=housing.index.to_numpy())
    assert result.categories == ["category 1", "category 2", "category 3"]


def test_missing_surveys_are_one_survey_per_time(housing):
    ones = housing.assign(surveys=1.0)
    without = housing.drop(columns="surveys")
    model = calyndra.CSM(staged=True)
    assert model.fit(without).fit_error == model.fit(ones).fit_error


@pytest.mark.parametrize("which", ["staged", "regression"])
def test_plot_draws_a_band_and_the_observations_for_each_category(request, which):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    result = request.getfixturevalue(which)
    ax = result.plot(years=range(2005, 2026))
    try:
        assert [t.get_text() for t in ax.get_legend().get_texts()] == result.categories
        # A path and the observed points per category, and one band each.
        assert len(ax.get_lines()) == 2 * len(result.categories)
        assert len(ax.collections) == len(result.categories)
    finally:
        plt.close(ax.figure)
