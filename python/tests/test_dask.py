"""calyndra.dask.fit_many on worker processes: the single process's tables, bit for bit."""

import logging
import os
import subprocess
import sys

import pandas as pd
import pytest

import calyndra
from conftest import EXAMPLES

distributed = pytest.importorskip("distributed")
dd = pytest.importorskip("dask.dataframe")
import calyndra.dask  # noqa: E402

# distributed starts its event loop the way this tornado deprecates.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")

BY = ["region", "age"]


@pytest.fixture(scope="module")
def client():
    # Worker processes inherit this process's environment, PYTHONPATH with it, so they
    # import the same build of calyndra.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=logging.ERROR) as cluster, distributed.Client(cluster) as client:
        yield client


@pytest.fixture(scope="module")
def regions():
    frame = pd.read_csv(EXAMPLES / "regions" / "regions.csv")
    # A group missing one row fails with that row's line number, which must be the whole
    # table's, not its partition's.
    broken = frame[(frame["region"] == "North") & (frame["age"] == "18-44")].drop(index=7).assign(region="Nowhere")
    # Year by year, every group's rows are spread over the whole table and every partition.
    return pd.concat([frame, broken]).sort_values("year", kind="stable").reset_index(drop=True)


@pytest.mark.parametrize("model", [calyndra.CSM(starts=3, bounds="delta"), calyndra.MLR()], ids=["csm", "mlr"])
def test_same_tables_as_one_process(client, regions, model):
    one = calyndra.fit_many(regions, BY, model, ahead=2)
    spread = calyndra.dask.fit_many(dd.from_pandas(regions, npartitions=4, sort=False), BY, model, npartitions=3,
                                    ahead=2)
    pd.testing.assert_frame_equal(spread.tidy, one.tidy, check_exact=True)
    pd.testing.assert_frame_equal(spread.summary.drop(columns="seconds"), one.summary.drop(columns="seconds"),
                                  check_exact=True)
    failed = spread.summary[spread.summary["region"] == "Nowhere"]
    assert failed["error"].iloc[0].startswith("line 148: no share for category 'renter'")
    assert not (spread.tidy["region"] == "Nowhere").any()


def test_dask_only_when_asked():
    blocker = ("import sys, importlib.abc\n"
               "class Block(importlib.abc.MetaPathFinder):\n"
               "    def find_spec(self, name, path=None, target=None):\n"
               "        if name == 'dask' or name.startswith('dask.'):\n"
               "            raise ImportError('No module named ' + repr(name))\n"
               "import calyndra\n"
               "assert not any(m == 'dask' or m.startswith('dask.') for m in sys.modules), 'dask imported'\n"
               "sys.meta_path.insert(0, Block())\n"
               "try:\n"
               "    import calyndra.dask\n"
               "except ImportError as error:\n"
               "    print(error)\n")
    done = subprocess.run([sys.executable, "-c", blocker], capture_output=True, text=True, env=os.environ.copy())
    assert done.returncode == 0, done.stderr
    assert "python3-dask" in done.stdout and "python3-distributed" in done.stdout
