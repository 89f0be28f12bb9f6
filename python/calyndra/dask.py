"""Many series at once on a Dask cluster: ``calyndra.fit_many`` with its groups spread over
the workers, the same tables, bit for bit.

The groups' rows are shuffled so that each group lies in one partition, and each partition
is fitted by ``calyndra.fit_many`` on the worker that holds it (the C++ batch runner over
that partition's groups, on the worker process's threads). A group's numbers depend only on
its rows, the options and its key, so where it is fitted does not change them.

This module needs Dask (Debian: python3-dask) and, for a cluster, distributed (Debian:
python3-distributed); ``import calyndra`` alone imports neither. Every worker must have the
same calyndra package installed (the same build: the numbers are those of its library).
"""

from __future__ import annotations

import inspect
import os
from typing import Optional

import numpy as np
import pandas as pd

try:
    import dask
    import dask.dataframe as dd
except ImportError as error:  # pragma: no cover - depends on the machine
    raise ImportError("calyndra.dask needs Dask: on Debian, apt install python3-dask python3-distributed "
                      f"({error})") from error

from .many import ManyResults, _fit_frame
from .many import fit_many as _fit_many_here

#: The options of calyndra.fit_many after the data, the keys and the model.
_OPTIONS = [name for name, p in inspect.signature(_fit_many_here).parameters.items() if p.kind is p.KEYWORD_ONLY]

__all__ = ["fit_many"]


def _free_name(columns, stem: str) -> str:
    """A column name not among ``columns``, for the bookkeeping columns the fit never sees."""
    name = stem
    while name in columns:
        name = "_" + name
    return name


def _with_group(part: pd.DataFrame, by: list, group: str) -> pd.DataFrame:
    # fit_many tells groups apart by their keys' text, so the shuffle hashes the text too:
    # keys that print alike (1 and "1" in an object column) must meet in one partition.
    hashes = pd.util.hash_pandas_object(part[by].astype(str), index=False).to_numpy()
    return part.assign(**{group: hashes})


def _fit_partition(part: pd.DataFrame, by: list, row: str, group: str, model, options: dict):
    """One partition's groups through calyndra.fit_many, its rows numbered as in the whole
    table. None for a partition the shuffle left empty."""
    if not len(part):
        return None
    # The shuffle does not promise the input's order within a partition; the row numbers do.
    part = part.sort_values(row, kind="stable")
    rows = part[row].to_numpy()
    return _fit_frame(part.drop(columns=[row, group]), by, model, rows=rows, **options)


def _worker_threads() -> int:
    """The current distributed client's worker threads, else this machine's cores."""
    try:
        from distributed import default_client
        return max(1, sum(default_client().nthreads().values()))
    except (ImportError, ValueError):
        return os.cpu_count() or 1


def _in_input_order(pieces: list, by: list, empty: ManyResults) -> ManyResults:
    """The partitions' tables as one, the groups in the order of their first rows in the
    input, as calyndra.fit_many gives them."""
    summaries = [p.summary for p in pieces if len(p.summary)]
    if not summaries:
        return empty
    summary = pd.concat(summaries, ignore_index=True)
    # A group's summary row is the number of its first row in the input.
    summary = summary.iloc[np.argsort(summary["row"].to_numpy(), kind="stable")].reset_index(drop=True)
    tidies = [p.tidy for p in pieces if len(p.tidy)]
    if not tidies:
        return ManyResults(empty.tidy, summary)
    tidy = pd.concat(tidies, ignore_index=True)
    # Each group's tidy rows move as a block to its place in the summary; keys are unique
    # there, and the stable sort keeps the rows within a block in order.
    place = pd.MultiIndex.from_frame(summary[by]).get_indexer(pd.MultiIndex.from_frame(tidy[by]))
    tidy = tidy.iloc[np.argsort(place, kind="stable")].reset_index(drop=True)
    return ManyResults(tidy, summary)


def fit_many(data, by, model=None, *, npartitions: Optional[int] = None, **options) -> ManyResults:
    """Fits ``model`` (a ``calyndra.CSM``, the default, or a ``calyndra.MLR``) to each group
    of rows of ``data`` that share the values of the ``by`` columns, on the Dask scheduler in
    use (the current ``distributed`` client's workers if there is one, else Dask's default),
    and returns what ``calyndra.fit_many(data.compute(), by, model, **options)`` returns:
    ``ManyResults(tidy, summary)``, two computed pandas data frames, the same numbers bit
    for bit (but for the summary's ``seconds``, a timing).

    ``data`` is a ``dask.dataframe.DataFrame`` or a pandas one (cut into ``npartitions``
    pieces, by default as many as the cluster has worker threads). ``options`` are those of
    ``calyndra.fit_many``: ``time``, ``category``, ``share``, ``surveys``, ``counts``,
    ``percent``, ``ahead``, ``periods``, ``level``; they and the columns are checked here,
    before any work is sent. ``npartitions`` is also how many pieces the groups are shuffled
    into (by default the input's partitions); a piece is one task, fitted by the batch
    runner on its worker's threads.

    The groups come in the order of their first rows in the input (partition after
    partition), each group's rows in the input's order, and the rows are numbered from 1
    through the whole input in the messages and the summary's ``row``: all as the single
    process gives them. This costs one pass over the input before the shuffle (the row
    numbers are a running count).

    On this machine's cores, in worker processes::

        from distributed import Client, LocalCluster
        import calyndra, calyndra.dask
        import dask.dataframe as dd

        with LocalCluster(n_workers=4, threads_per_worker=1) as cluster, Client(cluster):
            frame = dd.read_csv("regions.csv")
            results = calyndra.dask.fit_many(frame, by=["region", "age"], model=calyndra.CSM(staged=True))
            results.summary.to_csv("summary.csv", index=False)

    On a cluster (``dask scheduler`` on one machine, ``dask worker scheduler-address:8786``
    on the others, each with this calyndra package installed), the same call::

        client = Client("scheduler-address:8786")
        results = calyndra.dask.fit_many(dd.read_csv("/shared/regions-*.csv"), by=["region", "age"],
                                         model=calyndra.MLR(), ahead=5)

    A worker fits its piece on all its process's calyndra threads; with several Dask
    threads per worker, ``client.run(calyndra.set_threads, 1)`` keeps them from competing.
    """
    unknown = sorted(set(options) - set(_OPTIONS))
    if unknown:
        raise TypeError(f"fit_many() got an unexpected keyword argument {unknown[0]!r}")
    by = [by] if isinstance(by, str) else list(by)
    if isinstance(data, pd.DataFrame):
        data = dd.from_pandas(data, npartitions=max(1, min(len(data), npartitions or _worker_threads())),
                              sort=False)
    elif not isinstance(data, dd.DataFrame):
        raise ValueError("calyndra.dask.fit_many takes a Dask or pandas data frame")
    # The empty frame checks the columns and options as the fit will, and gives the empty
    # tables that a run without groups returns.
    empty = _fit_frame(data._meta, by, model, **options)

    row = _free_name(data.columns, "_calyndra_row")
    group = _free_name(list(data.columns) + [row], "_calyndra_group")
    numbered = data.assign(**{row: 1})
    numbered = numbered.assign(**{row: numbered[row].cumsum()})
    keyed = numbered.map_partitions(_with_group, by, group, meta=_with_group(numbered._meta, by, group))
    shuffled = keyed.shuffle(on=group, npartitions=npartitions, shuffle="tasks", ignore_index=True)

    # Each piece's fit is a delayed call on its partition, not a map_partitions: its result
    # is two tables, not a partition of a frame, so there is no meta to guess and Dask
    # never runs the fit on made-up data.
    fit = dask.delayed(_fit_partition)
    pieces = dask.compute(*[fit(part, by, row, group, model, options) for part in shuffled.to_delayed()])
    return _in_input_order([p for p in pieces if p is not None], by, empty)
