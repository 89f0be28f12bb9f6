"""Calyndra: how a population spreads over a few categories, extrapolated from repeated
cross-sectional surveys, with confidence bounds.

- ``CSM``: the cross-sectional Markov model (a chain, optionally with memory, fitted to the
  aggregate shares); ``CSM(staged=True)`` is the worksheet function ``vantorelCSM``, ``CSM()``
  its global fit ``vantorelCSMGlobal``.
- ``MLR``: the multinomial logistic regression on time of ``vantorelMLR``.
- ``compare``: the backtest of models on one series, ranked.
- ``fit_many``: one model fitted to many series (groups of a data frame) side by side;
  ``calyndra.dask.fit_many`` runs the same on a Dask cluster.

The numbers are those of the worksheet functions and of the ``calyndra`` command-line tool
on the same data and options, bit for bit. Fits release the GIL and stop on Ctrl-C
(KeyboardInterrupt); bad input raises ValueError with the library's message.
"""

from . import _core
from ._data import Series, series_of
from .many import ManyResults, compare, fit_many
from .models import CSM, MLR, CSMResults, MLRResults

__all__ = ["CSM", "MLR", "CSMResults", "MLRResults", "ManyResults", "Series", "compare", "fit_many",
           "series_of", "set_threads", "threads"]
__version__ = "0.1.0"


def threads() -> int:
    """The worker threads the fits run on (the machine's cores unless set_threads was called)."""
    return _core.worker_threads()


def set_threads(count: int) -> None:
    """Sets the worker threads the fits run on, for the whole process (1 to 4096)."""
    from ._data import whole
    _core.set_worker_threads(whole("threads", count, 1))
