"""Shared fixtures: the examples, and the command-line tool whose numbers the package's
must equal."""

import json
import os
import subprocess
from pathlib import Path

import pandas as pd
import pytest

EXAMPLES = Path(os.environ.get("CALYNDRA_EXAMPLES", Path(__file__).resolve().parents[2] / "examples"))


def _cli() -> str:
    path = os.environ.get("CALYNDRA_CLI")
    if not path or not Path(path).is_file():
        raise RuntimeError("CALYNDRA_CLI must name the calyndra tool (ctest sets it)")
    return path


@pytest.fixture(scope="session")
def cli():
    return _cli()


@pytest.fixture(scope="session")
def housing_path():
    return EXAMPLES / "housing_tenure.csv"


@pytest.fixture(scope="session")
def housing(housing_path):
    return pd.read_csv(housing_path, comment="#", index_col=0)


def eval_formula(cli: str, sheet: Path, formula: str) -> list:
    """The array the worksheet function returns, as calyndra eval prints it (JSON)."""
    done = subprocess.run([cli, "eval", str(sheet), formula, "--format", "json"], capture_output=True, text=True,
                          check=True)
    return json.loads(done.stdout)
