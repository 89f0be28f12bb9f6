"""Survey series from what Python users hold: data frames, wide or long, and numpy arrays.

Everything here only reshapes and converts; what the numbers may be (finite, not negative,
as many counts as times) the library checks, with the messages of the worksheet functions.
"""

from __future__ import annotations

import numbers
from dataclasses import dataclass
from typing import Optional, Sequence

import numpy as np
import pandas as pd

from . import _core

#: The column read as the survey counts when ``surveys=`` does not name one.
SURVEYS_COLUMN = "surveys"


@dataclass
class Series:
    """One series as the library takes it: T times, T x K shares, T counts or None."""

    times: np.ndarray
    shares: np.ndarray
    surveys: Optional[np.ndarray]
    categories: list
    time_name: str

    @property
    def first_year(self) -> float:
        return float(np.trunc(np.min(self.times)))

    @property
    def last_year(self) -> float:
        return float(np.trunc(np.max(self.times)))


def whole(name: str, value, lowest: Optional[int] = None) -> int:
    """A whole number argument; ValueError for anything else (a bool, 1.5, "3")."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise ValueError(f"{name} must be a whole number, not {value!r}")
    if not float(value).is_integer():
        raise ValueError(f"{name} must be a whole number, not {value!r}")
    if lowest is not None and value < lowest:
        raise ValueError(f"{name} must be {lowest} or more, not {value!r}")
    return int(value)


def number(name: str, value) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise ValueError(f"{name} must be a number, not {value!r}")
    return float(value)


def _holds_numbers(dtype) -> bool:
    return pd.api.types.is_numeric_dtype(dtype) and not pd.api.types.is_bool_dtype(dtype)


def require_numbers(frame: pd.DataFrame, column, what: str = "numbers", role: Optional[str] = None) -> None:
    """ValueError "column 'x' [of <role>] holds object values, not <what>" unless the column
    holds numbers (not logicals, texts or dates)."""
    dtype = frame[column].dtype
    if not _holds_numbers(dtype):
        of = f" of {role}" if role else ""
        raise ValueError(f"column {column!r}{of} holds {dtype} values, not {what}")


def _numbers(name: str, values) -> np.ndarray:
    """A column or array of numbers as float64; text, dates and logicals are refused."""
    if isinstance(values, (pd.Series, pd.Index)):
        dtype = values.dtype
        if not _holds_numbers(dtype):
            raise ValueError(f"{name} must hold numbers, not {dtype} values")
        return values.to_numpy(dtype=np.float64, na_value=np.nan)
    array = np.asarray(values)
    if array.dtype == bool or not (np.issubdtype(array.dtype, np.number)):
        raise ValueError(f"{name} must hold numbers, not {array.dtype} values")
    return array.astype(np.float64)


def _vector(name: str, values) -> np.ndarray:
    array = _numbers(name, values)
    if array.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, not of shape {array.shape}")
    return array


def _surveys_column(frame: pd.DataFrame, surveys) -> Optional[str]:
    if surveys is None:
        return SURVEYS_COLUMN if SURVEYS_COLUMN in frame.columns else None
    if not isinstance(surveys, str) and not np.isscalar(surveys):
        raise ValueError("with a data frame, surveys= names the column of survey counts")
    if surveys not in frame.columns:
        raise ValueError(f"there is no column {surveys!r} of survey counts")
    return surveys


def _from_wide(frame: pd.DataFrame, surveys, time) -> Series:
    counts_column = _surveys_column(frame, surveys)
    if time is not None:
        if time not in frame.columns:
            raise ValueError(f"there is no column {time!r} of times")
        times = _vector(f"the times (column {time!r})", frame[time])
        time_name = str(time)
    else:
        times = _vector("the times (the index)", frame.index)
        time_name = str(frame.index.name) if frame.index.name is not None else "time"
    skip = {counts_column, time}
    categories = [c for c in frame.columns if c not in skip]
    if not categories:
        raise ValueError("the data frame has no category columns")
    for c in categories:
        require_numbers(frame, c, "shares")
    shares = frame[categories].to_numpy(dtype=np.float64, na_value=np.nan)
    counts = None if counts_column is None else _vector(f"the survey counts (column {counts_column!r})",
                                                        frame[counts_column])
    return Series(times, shares, counts, [str(c) for c in categories], time_name)


def _from_long(frame: pd.DataFrame, surveys, time, category, share) -> Series:
    """Read as a group of fit_many is (the rows numbered from 1 in the messages)."""
    for role, column in (("times", time), ("categories", category), ("shares", share)):
        if column is None:
            raise ValueError(f"a long data frame needs the column of its {role} named (time=, category=, share=)")
        if column not in frame.columns:
            raise ValueError(f"there is no column {column!r} of {role}")
    counts_column = _surveys_column(frame, surveys)
    codes, names = pd.factorize(frame[category].astype(str), sort=False)
    out = _core.long_series(np.arange(1, len(frame) + 1, dtype=np.int64),
                            _vector(f"the times (column {time!r})", frame[time]), codes.astype(np.int64),
                            [str(n) for n in names], _vector(f"the shares (column {share!r})", frame[share]),
                            None if counts_column is None else _vector(
                                f"the survey counts (column {counts_column!r})", frame[counts_column]))
    return Series(out["times"], out["rows"], out["surveys"], list(out["categories"]), str(time))


def series_of(data, surveys=None, *, times=None, time=None, category=None, share=None,
              categories: Optional[Sequence[str]] = None) -> Series:
    """The series in ``data``.

    - A wide data frame: the times in the index (or the column ``time=``), one column per
      category, and the survey counts in the column ``surveys`` (or the one ``surveys=``
      names; without one, one survey per time, as the worksheet functions read an omitted
      range).
    - A long data frame: one row per time and category, with ``time=``, ``category=`` and
      ``share=`` naming the columns.
    - A T x K array of shares, with ``times=`` (T values) and ``surveys=`` (T values or None).
    """
    if isinstance(data, pd.DataFrame):
        if times is not None:
            raise ValueError("times= goes with an array of shares; a data frame holds its own times")
        if category is not None or share is not None:
            return _from_long(data, surveys, time, category, share)
        return _from_wide(data, surveys, time)
    if isinstance(data, pd.Series):
        raise ValueError("the data must be a data frame (a column per category) or a T x K array, not a Series")
    shares = _numbers("the shares", data)
    if shares.ndim != 2:
        raise ValueError(f"the shares must be a T x K array (one row per time), not of shape {shares.shape}")
    if times is None:
        raise ValueError("an array of shares needs its times (times=)")
    t = _vector("the times", times)
    counts = None if surveys is None else _vector("the survey counts", surveys)
    names = list(categories) if categories is not None else [f"category {k + 1}" for k in range(shares.shape[1])]
    if len(names) != shares.shape[1]:
        raise ValueError(f"{len(names)} category names for {shares.shape[1]} columns of shares")
    return Series(t, shares, counts, [str(n) for n in names], "time")


def years_of(name: str, years, first_year: float) -> np.ndarray:
    """Whole years from the first observed year on, as the chain extrapolates them."""
    array = np.atleast_1d(_numbers(name, years))
    if array.ndim != 1 or array.size == 0:
        raise ValueError(f"{name} must be one or more years")
    if not np.all(np.isfinite(array)) or np.any(array != np.trunc(array)) or np.any(array < first_year):
        raise ValueError(f"{name} must be whole years from {first_year:g} (the first observed year) on")
    return array
