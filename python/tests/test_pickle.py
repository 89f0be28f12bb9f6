"""Results survive pickling (to files, to other processes): the unpickled object predicts
and reports as the original did."""

import pickle

import pandas as pd
import pytest

import calyndra


@pytest.mark.parametrize("model", [
    calyndra.CSM(staged=True, memory=1),
    calyndra.CSM(starts=5, bootstrap=20),
    calyndra.MLR(),
], ids=["staged-m1", "global-bootstrap", "mlr"])
def test_unpickled_results_predict_and_report_alike(housing, model):
    result = model.fit(housing)
    years = range(2005, 2024)
    expected = {level: result.predict(years=years, level=level) for level in (0.95, 0.8)}
    report = result.summary(years=years)

    copy = pickle.loads(pickle.dumps(result))

    assert copy.fit_error == result.fit_error
    # Another level first: the rebuilt fit's bootstrap must not depend on the order asked.
    for level in (0.8, 0.95):
        pd.testing.assert_frame_equal(copy.predict(years=years, level=level), expected[level], check_exact=True)
    assert copy.summary(years=years) == report
    if isinstance(model, calyndra.CSM):
        pd.testing.assert_frame_equal(copy.transition, result.transition, check_exact=True)
    else:
        pd.testing.assert_frame_equal(copy.cov_params(), result.cov_params(), check_exact=True)
