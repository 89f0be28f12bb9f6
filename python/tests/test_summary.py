"""summary() is the command line's report on the same data and options; only the first
line, naming the source, differs."""

import subprocess

import pytest

import calyndra


def body(report):
    first, rest = report.split("\n", 1)
    return first, rest


@pytest.mark.parametrize("model, keywords, options", [
    (calyndra.CSM(staged=True), dict(years=range(2005, 2023)), ["csm", "--starts", "1", "--extrap", "18"]),
    (calyndra.CSM(memory=1, starts=5), dict(years=range(2005, 2021), level=0.9),
     ["csm", "--memory", "1", "--starts", "5", "--conf", "0.9"]),
    (calyndra.CSM(starts=4, bounds="delta", bootstrap=20), dict(years=range(2005, 2026)),
     ["csm", "--starts", "4", "--bounds", "delta", "--bootstrap", "20", "--extrap", "21"]),
    (calyndra.CSM(staged=True, use_mma=False, memory=1), dict(years=range(2005, 2021)),
     ["csm", "--starts", "1", "--no-mma", "--memory", "1"]),
    (calyndra.MLR(), dict(years=[2021, 2025], level=0.8), ["mlr", "--at", "2021,2025", "--conf", "0.8"]),
], ids=["staged", "global-m1", "global-bootstrap", "staged-no-mma", "mlr"])
def test_summary_is_the_command_line_report(cli, housing_path, housing, model, keywords, options):
    done = subprocess.run([cli, options[0], str(housing_path), *options[1:]], capture_output=True, text=True,
                          check=True)
    cli_first, cli_body = body(done.stdout)
    first, rest = body(model.fit(housing).summary(**keywords))
    assert cli_first.endswith(f"fitted to {housing_path}")
    assert first == cli_first.replace(str(housing_path), "a data frame")
    assert rest == cli_body
