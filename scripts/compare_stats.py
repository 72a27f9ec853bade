"""The statistics behind compare_throughput: spreads, the noise floor, the bootstrap interval of a
ratio of medians, and the verdict. Functions of numbers only: reading and showing are the script's.

Why these choices (medians, the percentile bootstrap, the floor's factors) is told in
compare_throughput.py's description. Needs numpy and scipy for the interval only.
"""

import statistics
import zlib
from collections import namedtuple

RESAMPLES = 10_000
CONFIDENCE = 0.95
MIN_REPETITIONS = 3
FLOOR_FACTOR = 2.0
FLOOR_MINIMUM = 0.01
ROW_FLOOR_FACTOR = 3.0

FASTER = "faster"
SLOWER = "slower"
NO_CHANGE = "no change"
TOO_FEW = "too few repetitions"
NO_DATA = "no data"
VERDICTS = (FASTER, SLOWER, NO_CHANGE, TOO_FEW, NO_DATA)

Sample = namedtuple("Sample", "values median cv")
Sample.__doc__ = """One run's figures of one row and counter: values, one per repetition (possibly
none); median, the run's median (None if unknown); cv, its coefficient of variation (None if unknown)."""

NoiseFloor = namedtuple("NoiseFloor", "fraction fixed median_cv rows")
NoiseFloor.__doc__ = """fraction: the run-wide floor (0.01 = 1%); fixed: set by the user, no row widens
it; median_cv: the median of the rows' cvs it was measured from, None when set or when no row has a
spread; rows: how many cvs that median is of."""

Comparison = namedtuple("Comparison", "ratio interval verdict")
Comparison.__doc__ = """ratio: new / old median (None without both); interval: (low, high) of the
ratio, None with too few repetitions; verdict: one of VERDICTS."""


def cv(values, aggregate=None):
    """stddev / mean of the repetitions' values when there are two or more, else aggregate (the
    run's own cv row, for a file that kept no repetitions); None when neither is known."""
    if len(values) >= 2:
        mean = statistics.fmean(values)
        return statistics.stdev(values) / mean if mean > 0 else None
    return aggregate


def noise_floor(cvs, percent=None):
    """The run-wide NoiseFloor: percent when given, else measured from the rows' cvs."""
    if percent is not None:
        return NoiseFloor(percent / 100, True, None, 0)
    if not cvs:
        return NoiseFloor(FLOOR_MINIMUM, False, None, 0)
    spread = statistics.median(cvs)
    return NoiseFloor(max(FLOOR_MINIMUM, FLOOR_FACTOR * spread), False, spread, len(cvs))


def row_floor(floor, cvs):
    """The floor for one row: the run-wide one, or ROW_FLOOR_FACTOR times the row's larger cv where
    that is wider (unless the floor is fixed)."""
    if floor.fixed:
        return floor.fraction
    return max([floor.fraction] + [ROW_FLOOR_FACTOR * c for c in cvs if c is not None])


def bootstrap_ratio(old, new, seed, key):
    """The (low, high) percentile interval of median(new) / median(old), old and new resampled
    independently. key, the row's (pass, bytes), seeds the row's own generator."""
    import numpy as np
    from scipy import stats

    def ratio(a, b, axis=-1):
        return np.median(b, axis=axis) / np.median(a, axis=axis)

    # One generator per row, seeded by the row's name, so a row's interval does not depend on
    # which other rows the files hold.
    rng = np.random.default_rng([seed, zlib.crc32(key[0].encode()), key[1] & 0xFFFFFFFF, key[1] >> 32])
    options = {"rng": rng} if "rng" in _bootstrap_parameters() else {"random_state": rng}
    result = stats.bootstrap((np.asarray(old), np.asarray(new)), ratio, n_resamples=RESAMPLES,
                             vectorized=True, paired=False, confidence_level=CONFIDENCE,
                             method="percentile", **options)
    return float(result.confidence_interval.low), float(result.confidence_interval.high)


def _bootstrap_parameters():
    import inspect

    from scipy import stats

    return inspect.signature(stats.bootstrap).parameters


def compare(old, new, floor, seed, key):
    """The Comparison of one row's old and new Samples against a NoiseFloor.

    "faster" or "slower" only when the whole interval lies outside 1 -/+ the row's floor.
    """
    if old.median is None or new.median is None:
        return Comparison(None, None, NO_DATA)
    ratio = new.median / old.median
    if min(len(old.values), len(new.values)) < MIN_REPETITIONS:
        return Comparison(ratio, None, TOO_FEW)
    low, high = bootstrap_ratio(old.values, new.values, seed, key)
    band = row_floor(floor, (old.cv, new.cv))
    if low > 1 + band:
        verdict = SLOWER
    elif high < 1 - band:
        verdict = FASTER
    else:
        verdict = NO_CHANGE
    return Comparison(ratio, (low, high), verdict)
