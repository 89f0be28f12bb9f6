"""Many series at once (the batch runner of ``calyndra csm --by``) and the backtest of
``calyndra compare``."""

from __future__ import annotations

from typing import NamedTuple, Optional, Sequence

import numpy as np
import pandas as pd

from . import _core
from ._data import Series, number, require_numbers, series_of, whole
from .models import CSM, DEFAULT_LEVEL, MLR

#: The columns of the summary after the key columns, as the command line writes them.
SUMMARY_COLUMNS = ["seed", "row", "observations", "fit_error", "aic", "parameters", "starts", "reached_best",
                   "kkt_residual", "warnings", "error", "options", "seconds"]


class ManyResults(NamedTuple):
    """What fit_many returns: the tidy table (one row per group, year and category) and the
    summary (one row per group)."""

    tidy: pd.DataFrame
    summary: pd.DataFrame


def _column(frame: pd.DataFrame, asked: Optional[str], guesses: Sequence[str], role: str) -> Optional[str]:
    if asked is not None:
        if asked not in frame.columns:
            raise ValueError(f"there is no column {asked!r} of {role}")
        return asked
    for guess in guesses:
        if guess in frame.columns:
            return guess
    return None


def _long_rows(frame: pd.DataFrame, by: list, time, category, share, surveys, rows=None):
    """The frame as long rows: (times, category names, values, counts or None, row numbers).
    ``rows`` numbers the frame's rows when it is a piece of a larger table."""
    time = _column(frame, time, ("year", "time"), "times")
    if time is None:
        raise ValueError("no column of times: name it with time=")
    surveys = _column(frame, surveys, ("surveys",), "survey counts")
    category = _column(frame, category, ("category",), "categories")
    for role, column in (("times", time), ("survey counts", surveys)):
        if column is not None:
            require_numbers(frame, column, role=role)
    rows = np.arange(1, len(frame) + 1, dtype=np.int64) if rows is None else np.asarray(rows, dtype=np.int64)
    if category is not None:
        share = _column(frame, share, ("share", "value", "count"), "shares")
        if share is None:
            raise ValueError("no column of shares: name it with share=")
        require_numbers(frame, share, "shares")
        return (frame[time].to_numpy(np.float64), frame[category].astype(str).to_numpy(),
                frame[share].to_numpy(np.float64, na_value=np.nan),
                None if surveys is None else frame[surveys].to_numpy(np.float64, na_value=np.nan), rows, frame)
    # Wide: every other column is a category, melted row by row so that a group's categories
    # come in the columns' order.
    categories = [c for c in frame.columns if c not in set(by) | {time, surveys}]
    if not categories:
        raise ValueError("the data frame has no category columns")
    for c in categories:
        require_numbers(frame, c, "shares")
    K = len(categories)
    values = frame[categories].to_numpy(np.float64, na_value=np.nan).reshape(-1)
    repeat = lambda column: np.repeat(frame[column].to_numpy(np.float64, na_value=np.nan), K)
    names = np.tile(np.asarray([str(c) for c in categories], dtype=object), len(frame))
    keys = frame[by].iloc[np.repeat(np.arange(len(frame)), K)].reset_index(drop=True)
    return (repeat(time), names, values, None if surveys is None else repeat(surveys), np.repeat(rows, K), keys)


def _run_options(model, level, periods, ahead, counts, percent) -> str:
    if isinstance(model, CSM):
        text = f"csm --memory {model.memory} --starts {1 if model.staged else model.starts} --seed {model.seed}"
        if model.bounds == "delta":
            text += " --bounds delta"
        text += f" --bootstrap {model.bootstrap}" + ("" if model.use_mma else " --no-mma")
    else:
        text = "mlr"
    text += f" --conf {level!r}"
    text += f" --extrap {periods}" if periods is not None else f" --ahead {ahead}"
    return text + (" --percent" if percent else "") + (" --counts" if counts else "")


def fit_many(data: pd.DataFrame, by, model=None, *, time=None, category=None, share=None, surveys=None,
             counts: bool = False, percent: bool = False, ahead: int = 0, periods: Optional[int] = None,
             level: float = DEFAULT_LEVEL) -> ManyResults:
    """Fits ``model`` (a CSM, the default, or an MLR) to each group of rows of ``data``
    that share the values of the ``by`` columns, side by side on the worker threads, as
    ``calyndra csm DATA.csv --by ...`` does: the same numbers, bit for bit.

    ``data`` is long (``category=`` and ``share=`` name the columns, or columns named
    "category" and "share") or wide (every column but the keys, the times and the surveys
    is a category). ``time=`` names the times ("year" or "time" by default), ``surveys=``
    the survey counts ("surveys"). With ``counts`` the values are respondents, with
    ``percent`` percentages. Each group is extrapolated over its observed years and
    ``ahead`` more, or over ``periods`` years from its first.

    A group whose rows or fit fail has its error in the summary; the others go on. Rows are
    numbered from 1 in the frame's order in the messages. Each group's random starts come
    from its key and the model's seed, so a group's numbers do not depend on the others.
    """
    return _fit_frame(data, by, model, time=time, category=category, share=share, surveys=surveys, counts=counts,
                      percent=percent, ahead=ahead, periods=periods, level=level)


def _fit_frame(data: pd.DataFrame, by, model=None, *, rows=None, time=None, category=None, share=None,
               surveys=None, counts: bool = False, percent: bool = False, ahead: int = 0,
               periods: Optional[int] = None, level: float = DEFAULT_LEVEL) -> ManyResults:
    """fit_many with the rows numbered by ``rows`` (a piece of a larger table keeps the
    table's numbers in its messages and summary)."""
    if not isinstance(data, pd.DataFrame):
        raise ValueError("fit_many takes a data frame")
    by = [by] if isinstance(by, str) else list(by)
    if not by:
        raise ValueError("by= names the key columns of the groups")
    for column in by:
        if column not in data.columns:
            raise ValueError(f"there is no key column {column!r}")
    model = CSM() if model is None else model
    if not isinstance(model, (CSM, MLR)):
        raise ValueError(f"model must be a calyndra.CSM or calyndra.MLR, not {model!r}")
    level = number("level", level)
    ahead = whole("ahead", ahead, 0)
    periods = None if periods is None else whole("periods", periods, 0)

    times, names, values, counts_of_rows, rows, key_frame = _long_rows(data, by, time, category, share, surveys,
                                                                       rows)
    key_columns = [key_frame[c].astype(str).to_numpy() for c in by]
    keys = list(zip(*key_columns)) if len(times) else []
    codes, unique_keys = pd.factorize(pd.Series(keys, dtype=object), sort=False)
    order = np.argsort(codes, kind="stable")
    offsets = np.concatenate([[0], np.cumsum(np.bincount(codes, minlength=len(unique_keys)))]).astype(np.int64)
    category_codes, category_names = pd.factorize(pd.Series(names, dtype=object), sort=False)
    chain = isinstance(model, CSM)
    records = _core.fit_many(
        [list(k) for k in unique_keys], offsets, rows[order], times[order], category_codes[order].astype(np.int64),
        [str(n) for n in category_names], values[order], None if counts_of_rows is None else counts_of_rows[order],
        counts=bool(counts), percent=bool(percent), model="csm" if chain else "mlr",
        memory=model.memory if chain else 0, use_mma=model.use_mma if chain else True,
        starts=None if (not chain or model.staged) else float(model.starts), seed=model.seed if chain else 42,
        bounds=model.bounds if chain else "profile", bootstrap=model.bootstrap if chain else 0, level=level,
        periods=None if periods is None else float(periods), ahead=float(ahead))
    return _tables(records, by, _run_options(model, level, periods, ahead, counts, percent))


def _tables(records, by, options) -> ManyResults:
    tidy_parts, summary_rows = [], []
    for r in records:
        key = dict(zip(by, r["key"]))
        diagnostics = r["diagnostics"] or {}
        summary_rows.append({**key, "seed": r["seed"], "row": r["row"], "observations": len(r["times"]),
                             "fit_error": r["fit_error"] if r["error"] is None else np.nan,
                             "aic": r["aic"] if r["error"] is None else np.nan,
                             "parameters": r["parameters"] if r["error"] is None else np.nan,
                             "starts": diagnostics.get("starts", np.nan),
                             "reached_best": diagnostics.get("reached_best", np.nan),
                             "kkt_residual": diagnostics.get("kkt_residual", np.nan),
                             "warnings": "; ".join(r["warnings"]), "error": r["error"] or "", "options": options,
                             "seconds": r["seconds"]})
        if r["error"] is not None:
            continue
        years, shares = np.asarray(r["years"]), np.asarray(r["shares"])
        K, J = shares.shape
        observed = np.full((K, J), np.nan)
        observed_years = np.trunc(np.asarray(r["times"]))
        for j, year in enumerate(years):
            hits = np.flatnonzero(observed_years == year)
            if hits.size:
                observed[:, j] = np.asarray(r["observed"])[:, hits[0]]
        last = observed_years.max()
        part = pd.DataFrame({"year": np.repeat(years, K),
                             "category": np.tile(np.asarray(r["categories"], dtype=object), J),
                             "observed": observed.T.reshape(-1), "share": shares.T.reshape(-1),
                             "lower": np.asarray(r["lower"]).T.reshape(-1),
                             "upper": np.asarray(r["upper"]).T.reshape(-1),
                             "kind": np.where(np.repeat(years, K) <= last, "fitted", "extrapolated")})
        for column, value in reversed(list(key.items())):
            part.insert(0, column, value)
        tidy_parts.append(part)
    tidy_columns = list(by) + ["year", "category", "observed", "share", "lower", "upper", "kind"]
    tidy = (pd.concat(tidy_parts, ignore_index=True) if tidy_parts else pd.DataFrame(columns=tidy_columns))
    summary = pd.DataFrame(summary_rows, columns=list(by) + SUMMARY_COLUMNS)
    if summary_rows:
        # Seeds are unsigned 64-bit; left to inference, the column would be int64 or uint64
        # depending on whether some group's seed passes 2**63.
        summary["seed"] = summary["seed"].astype(np.uint64)
    return ManyResults(tidy, summary)


def compare(data, models: Optional[Sequence[str]] = None, holdout: int = 3, *, min_train: Optional[int] = None,
            level: float = DEFAULT_LEVEL, starts: int = 20, seed: int = 42, budget: Optional[float] = None,
            surveys=None, times=None, time=None, category=None, share=None) -> pd.DataFrame:
    """Backtests ``models`` (names as ``calyndra compare --models`` takes them: "csm0",
    "csm1", "csm0-staged", "mlr"; by default csm0, csm1 and mlr) on the series: each is fitted
    to the first n years and predicts the next ``holdout``, for every n from ``min_train``
    (half the series by default) on, and scored by the survey-weighted divergence of the
    held-out shares from its predictions. Returns the ranking, best first: one row per model
    with its rank (models tied within rounding share one; a model that failed or was skipped
    has none and comes last), scores and failures.
    """
    series: Series = series_of(data, surveys, times=times, time=time, category=category, share=share)
    if models is not None:
        if isinstance(models, str):
            models = [models]
        models = [str(m) for m in models]
    holdout = whole("holdout", holdout, 1)
    out = _core.compare(series.times, series.shares, series.surveys, categories=series.categories, models=models,
                        holdout=float(holdout), min_train=None if min_train is None else float(whole("min_train",
                                                                                                      min_train)),
                        level=number("level", level), starts=float(whole("starts", starts)),
                        seed=whole("seed", seed, 0), budget=None if budget is None else number("budget", budget))
    frame = pd.DataFrame([{k: v for k, v in m.items() if k != "by_horizon"} for m in out["models"]])
    frame["rank"] = frame["rank"].astype("Int64")
    frame = frame.sort_values("rank", kind="stable", na_position="last").reset_index(drop=True)
    columns = ["rank", "model", "description", "divergence", "mean_absolute_error", "coverage",
               "coverage_with_noise", "predictions", "scored", "fit_error", "parameters", "skipped", "failures"]
    return frame[columns]
