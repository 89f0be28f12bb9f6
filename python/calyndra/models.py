"""The two models, in the habits of statsmodels: a model object with its options, ``fit``
returning a results object with the estimates, ``predict`` and ``summary``."""

from __future__ import annotations

import math
from typing import Optional

import numpy as np
import pandas as pd

from . import _core
from ._data import Series, _numbers, number, series_of, whole, years_of

#: The confidence level of the bounds when none is asked for.
DEFAULT_LEVEL = 0.95


def _long_frame(years, categories, shares, lower, upper) -> pd.DataFrame:
    """One row per year and category, years first: the layout of ``predict``."""
    K, J = shares.shape
    years = np.asarray(years, dtype=np.float64)
    if np.all(np.isfinite(years)) and np.all(years == np.trunc(years)):
        years = years.astype(np.int64)
    return pd.DataFrame({
        "year": np.repeat(years, K),
        "category": pd.Categorical(np.tile(np.asarray(categories, dtype=object), J), categories=categories),
        "mean": shares.T.reshape(-1),
        "mean_ci_lower": lower.T.reshape(-1),
        "mean_ci_upper": upper.T.reshape(-1),
    })


def _level(level) -> float:
    return DEFAULT_LEVEL if level is None else number("level", level)


class _Results:
    """What both models' results share: the data, pickling, the plot."""

    _source = "a data frame"

    def __init__(self, model, series: Series, fit):
        self.model = model
        self._series = series
        self._fit = fit
        self._fitted = self._estimates(fit)
        self.fit_error: float = fit.fit_error

    def __getstate__(self):
        state = dict(self.__dict__)
        state["_fit"] = None  # the C++ fit is rebuilt on demand (see _handle)
        return state

    def __setstate__(self, state):
        self.__dict__.update(state)

    def _handle(self):
        """The C++ fit; after unpickling, the same fit again (it is deterministic), checked."""
        if self._fit is None:
            fit = self.model._fit_series(self._series)
            if self._estimates(fit) != self._fitted:
                raise RuntimeError("the fit could not be rebuilt exactly on this machine")
            self._fit = fit
        return self._fit

    @property
    def categories(self) -> list:
        return list(self._series.categories)

    @property
    def data(self) -> pd.DataFrame:
        """The observed shares, one row per time, and the survey counts if given."""
        frame = pd.DataFrame(self._series.shares, index=pd.Index(self._series.times, name=self._series.time_name),
                             columns=self.categories)
        if self._series.surveys is not None:
            frame["surveys"] = self._series.surveys
        return frame

    def plot(self, years=None, level=None, ax=None):
        """The observed shares as points and the model's path with its bounds as bands
        (matplotlib). Returns the axes."""
        try:
            import matplotlib.pyplot as plt
        except ImportError as error:
            raise ImportError("plot() needs matplotlib (Debian: python3-matplotlib)") from error
        frame = self.predict(years, level)
        if ax is None:
            _, ax = plt.subplots()
        for k, category in enumerate(self.categories):
            rows = frame[frame["category"] == category]
            line, = ax.plot(rows["year"], rows["mean"], label=category)
            ax.fill_between(rows["year"], rows["mean_ci_lower"], rows["mean_ci_upper"], color=line.get_color(),
                            alpha=0.2)
            ax.plot(self._series.times, self._series.shares[:, k], "o", color=line.get_color())
        ax.set_xlabel(self._series.time_name)
        ax.set_ylabel("share")
        ax.legend()
        return ax


class CSMResults(_Results):
    """A fitted chain: its estimates, diagnostics, predictions with bounds, and report.

    Its bounds are those of the worksheet function it fits as (``vantorelCSM`` with
    ``staged=True``, else ``vantorelCSMGlobal``) for the years asked: an extrapolation
    from the first observed year through the last year asked.
    """

    def __init__(self, model: "CSM", series: Series, fit):
        super().__init__(model, series, fit)
        criteria = fit.criteria()
        self.aic: float = criteria["aic"]
        self.bic: float = criteria["bic"]
        self.df_model: int = int(criteria["parameters"])
        self.nobs: float = criteria["surveys"]
        self._initial = np.asarray(fit.initial)
        self._transition = np.asarray(fit.transition)
        diagnostics = fit.diagnostics or {}
        diagnostics["warnings"] = list(fit.warnings())
        self.diagnostics: dict = diagnostics

    def _histories(self) -> pd.Index:
        return pd.Index(_core.history_names(self._series.categories, self.model.memory), name="history")

    # Labelled when asked for, so that a fit costs no more than the library's call.
    @property
    def initial(self) -> pd.Series:
        """The initial distribution over the histories (the categories at memory 0)."""
        return pd.Series(self._initial, index=self._histories(), name="initial")

    @property
    def transition(self) -> pd.DataFrame:
        """The one-year transition probabilities: one row per history (at memory 1
        "earlier>current"), one column per next category; rows sum to 1."""
        return pd.DataFrame(self._transition.T, index=self._histories(),
                            columns=pd.Index(self._series.categories, name="next"))

    @staticmethod
    def _estimates(fit) -> list:
        return list(fit.theta)

    def _periods(self, years) -> tuple:
        first = self._series.first_year
        wanted = (np.arange(first, self._series.last_year + 1.0) if years is None
                  else years_of("years", years, first))
        return wanted, int(np.max(wanted) - first) + 1

    def predict(self, years=None, level=None) -> pd.DataFrame:
        """The shares in ``years`` (whole years from the first observed one; by default the
        observed span) with bounds at ``level`` (0.95): a long data frame with the columns
        year, category, mean, mean_ci_lower and mean_ci_upper."""
        wanted, periods = self._periods(years)
        out = self._handle().extrapolate(periods, _level(level))
        columns = (wanted - self._series.first_year).astype(np.int64)
        return _long_frame(out["years"][columns], self.categories, out["shares"][:, columns],
                           out["lower"][:, columns], out["upper"][:, columns])

    def near_best(self, years=None, level=None) -> Optional[dict]:
        """How far the other starts' fits as good as the best extrapolate from it through the
        last of ``years``: the largest share difference, its year and category; None when no
        such fit was found (or for the staged fit)."""
        _, periods = self._periods(years)
        spread = self._handle().extrapolate(periods, _level(level))["near_best"]
        if spread is None:
            return None
        return {"largest_share_difference": spread["largest_share_difference"],
                "year": self._series.first_year + spread["period"],
                "category": self.categories[spread["category"]],
                "fit_error": spread["fit_error"]}

    def summary(self, years=None, level=None) -> str:
        """The report of ``calyndra csm``: the data, the fit and its diagnostics, the chain
        and the shares by year with their bounds, through the last of ``years``."""
        _, periods = self._periods(years)
        return self._handle().report(self._source, self._series.time_name, self.categories,
                                     self._series.surveys is not None, periods, _level(level))

    def __repr__(self):
        kind = "staged" if self.model.staged else f"global, {self.model.starts} starts"
        return f"<CSMResults memory {self.model.memory} ({kind}): fit error {self.fit_error:.6g}>"


class _Model:
    """What both models share: the fit of one series, from any of the forms series_of takes."""

    _results: type = _Results  # the results class, set by each model

    def fit(self, data, surveys=None, *, times=None, time=None, category=None, share=None,
            categories=None):
        """Fits the model to ``data`` (see calyndra.series_of for the forms it takes)."""
        series = series_of(data, surveys, times=times, time=time, category=category, share=share,
                           categories=categories)
        return self._results(self, series, self._fit_series(series))


class CSM(_Model):
    """The cross-sectional Markov model: a chain (with ``memory`` earlier years) fitted to
    aggregate shares.

    ``CSM()`` is the global fit of ``vantorelCSMGlobal`` (``starts`` starting points, the
    random ones drawn from ``seed``); ``CSM(staged=True)`` is ``vantorelCSM`` exactly.
    ``bounds``: "profile" (profile likelihood, the global fit's default) or "delta" (the
    delta method, cheaper); ``bootstrap``: replicates for bootstrapped bounds instead (0:
    analytic). ``use_mma``: how the staged fit starts (the worksheet's useMMA).

    >>> import calyndra, pandas as pd
    >>> frame = pd.DataFrame({"a": [.6, .55, .5, .48], "b": [.4, .45, .5, .52]},
    ...                      index=pd.Index([2001, 2002, 2003, 2004], name="year"))
    >>> frame["surveys"] = 500
    >>> result = calyndra.CSM(staged=True).fit(frame)
    >>> result.predict([2005])["category"].tolist()
    ['a', 'b']
    """

    _results = CSMResults

    def __init__(self, memory: int = 0, starts: int = 20, seed: int = 42, bounds: str = "profile",
                 bootstrap: int = 0, staged: bool = False, use_mma: bool = True):
        self.memory = whole("memory", memory)
        self.starts = whole("starts", starts)
        self.seed = whole("seed", seed, 0)
        if bounds not in ("profile", "delta"):
            raise ValueError(f"bounds must be 'profile' or 'delta', not {bounds!r}")
        self.bounds = bounds
        self.bootstrap = whole("bootstrap", bootstrap)
        self.staged = bool(staged)
        self.use_mma = bool(use_mma)

    def _fit_series(self, series: Series):
        return _core.fit_chain(series.times, series.shares, series.surveys, memory=self.memory,
                               use_mma=self.use_mma, starts=None if self.staged else float(self.starts),
                               seed=self.seed, bounds=self.bounds, bootstrap=self.bootstrap, level=DEFAULT_LEVEL)

    def __repr__(self):
        return (f"CSM(memory={self.memory}, starts={self.starts}, seed={self.seed}, bounds={self.bounds!r}, "
                f"bootstrap={self.bootstrap}, staged={self.staged}, use_mma={self.use_mma})")


class MLRResults(_Results):
    """A fitted regression: coefficients, their covariance, predictions with bounds, report."""

    def __init__(self, model: "MLR", series: Series, fit):
        super().__init__(model, series, fit)
        K = len(series.categories)
        self.df_model = 2 * (K - 1)
        self.nobs = float(np.sum(series.surveys)) if series.surveys is not None else float(len(series.times))
        self.aic = 2.0 * self.fit_error + 2.0 * self.df_model
        self.bic = 2.0 * self.fit_error + self.df_model * math.log(self.nobs) if self.nobs > 0 else math.nan
        others = series.categories[1:]
        self.params = pd.DataFrame({"intercept": np.asarray(fit.intercepts), "slope": np.asarray(fit.slopes)},
                                   index=pd.Index(others, name="category"))
        self._covariance = np.asarray(fit.covariance)
        diagnostics = dict(fit.stationarity())
        self.diagnostics: dict = diagnostics

    @staticmethod
    def _estimates(fit) -> list:
        return list(fit.intercepts) + list(fit.slopes)

    def cov_params(self) -> pd.DataFrame:
        """The covariance of the coefficients, labelled (intercept or slope, category)."""
        others = self.categories[1:]
        index = pd.MultiIndex.from_product([["intercept", "slope"], others], names=["coefficient", "category"])
        return pd.DataFrame(self._covariance, index=index, columns=index)

    def _times(self, years) -> np.ndarray:
        if years is None:
            return np.arange(self._series.first_year, self._series.last_year + 1.0)
        array = np.atleast_1d(_numbers("years", years))
        if array.ndim != 1:
            raise ValueError("years must be one-dimensional")
        return array

    def predict(self, years=None, level=None) -> pd.DataFrame:
        """The shares at ``years`` (any times; by default the observed whole years) with
        bounds at ``level``: a long data frame as CSMResults.predict gives."""
        out = self._handle().predict(self._times(years), _level(level))
        return _long_frame(out["times"], self.categories, out["shares"], out["lower"], out["upper"])

    def summary(self, years=None, level=None) -> str:
        """The report of ``calyndra mlr``, with predictions at ``years`` if given."""
        times = np.zeros(0) if years is None else self._times(years)
        return self._handle().report(self._source, self._series.time_name, self.categories,
                                     self._series.surveys is not None, times, _level(level))

    def __repr__(self):
        return f"<MLRResults: fit error {self.fit_error:.6g}>"


class MLR(_Model):
    """The multinomial logistic regression on time of ``vantorelMLR``: log(share_k /
    share_1) = A_k + B_k t for every category but the first.

    >>> import calyndra, pandas as pd
    >>> frame = pd.DataFrame({"a": [.6, .55, .5, .48], "b": [.4, .45, .5, .52]},
    ...                      index=pd.Index([2001, 2002, 2003, 2004], name="year"))
    >>> list(calyndra.MLR().fit(frame).params.columns)
    ['intercept', 'slope']
    """

    _results = MLRResults

    def _fit_series(self, series: Series):
        return _core.fit_regression(series.times, series.shares, series.surveys, level=DEFAULT_LEVEL)

    def __repr__(self):
        return "MLR()"
