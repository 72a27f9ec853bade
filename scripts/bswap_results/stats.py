"""The statistics behind compare_throughput: spreads, each row's noise floor, the bootstrap interval
of a ratio of medians over several process runs, the four verdicts, and how many more runs would
decide a row. Functions of numbers only: reading and showing are the comparison's.

Why these choices is told in compare_throughput.py's description. Needs numpy (its generator and
percentiles) only for the interval.
"""

import math
import statistics
import zlib
from collections import namedtuple

RESAMPLES = 4_000
CONFIDENCE = 0.95
MIN_REPETITIONS = 3
# A row's floor: this many times its own spread between process runs, at least FLOOR_MINIMUM.
BETWEEN_RUNS_FACTOR = 2.0
FLOOR_MINIMUM = 0.01
# With one run a side there is no spread between runs: this many times the row's larger cv.
ROW_FLOOR_FACTOR = 3.0
# Can't-tells whose point estimate sits this close to the floor's edge would take more runs than
# are worth counting.
EDGE = 0.001
MAX_MORE_RUNS = 100

FASTER = "faster"
SLOWER = "slower"
NO_CHANGE = "no change"
CANT_TELL = "can't tell"
TOO_FEW = "too few repetitions"
NO_DATA = "no data"
VERDICTS = (FASTER, SLOWER, NO_CHANGE, CANT_TELL, TOO_FEW, NO_DATA)

Sample = namedtuple("Sample", "values median cv")
Sample.__doc__ = """One run's figures of one row and counter: values, one per repetition (possibly
none); median, the run's median (None if unknown); cv, its coefficient of variation (None if unknown)."""

Floor = namedtuple("Floor", "fraction source spread")
Floor.__doc__ = """A row's noise floor. fraction: 0.01 = 1%; source: "set" (--noise-floor), "between runs"
(BETWEEN_RUNS_FACTOR x spread, the row's spread between process runs), "between runs, every build"
(the same from the runs of every build in a history), "within runs" (ROW_FLOOR_FACTOR
x spread, the larger cv, for one run a side) or "minimum"; spread: the spread it came from, or None."""

Comparison = namedtuple("Comparison", "ratio interval verdict floor more_runs")
Comparison.__doc__ = """ratio: new / old median (None without both); interval: (low, high) of the
ratio, None with too few repetitions; verdict: one of VERDICTS; floor: the row's Floor, or None;
more_runs: for a can't-tell, about how many more runs a side would decide it (None when it sits on
the floor's edge, where no number of runs is worth counting)."""


def cv(values, aggregate=None):
    """stddev / mean of the repetitions' values when there are two or more, else aggregate (the
    run's own cv row, for a file that kept no repetitions); None when neither is known."""
    if len(values) >= 2:
        mean = statistics.fmean(values)
        return statistics.stdev(values) / mean if mean > 0 else None
    return aggregate


def pooled_spread(groups):
    """The spread of one row's run medians between process runs, from groups of runs that each come
    from one build: the standard deviation of their logarithms about each group's own mean, pooled
    over the groups (so that a real change from one build to the next does not count as spread).
    Groups of fewer than two runs add nothing; None when nothing is left to measure it by."""
    sides = [[math.log(s.median) for s in side if s.median] for side in groups]
    sides = [side for side in sides if len(side) >= 2]
    freedom = sum(len(side) - 1 for side in sides)
    if freedom < 1:
        return None
    squares = sum((x - statistics.fmean(side)) ** 2 for side in sides for x in side)
    return math.sqrt(squares / freedom)


def builds_spread(groups):
    """A row's spread between runs over many builds' runs (a history's), for row_floor's known: the
    pooled spread, or where it is larger one that puts the floor at the widest move between two runs
    of any one build and FLOOR_MINIMUM more. A row whose processes fall into two states (as on a
    shared host, where a process's core is shared for its whole life, or not) moves by the states'
    gap between runs, which a standard deviation understates; the three runs of each of two builds
    can each land in one state. None as for pooled_spread."""
    pooled = pooled_spread(groups)
    if pooled is None:
        return None
    moves = [max(side) / min(side) for side in
             ([s.median for s in group if s.median] for group in groups) if len(side) >= 2]
    return max(pooled, (max(moves) * (1 + FLOOR_MINIMUM) - 1) / BETWEEN_RUNS_FACTOR)


def between_runs_spread(old, new):
    """pooled_spread of the two sides of a comparison; None unless both sides have two runs or more."""
    if min(sum(1 for s in side if s.median) for side in (old, new)) < 2:
        return None
    return pooled_spread([old, new])


def row_floor(old, new, percent=None, known=None):
    """The Floor for one row from its runs, lists of Samples a side; percent, when given, is the floor.

    known is the row's spread between runs measured over more builds than these two (a history's
    every commit), or None. Three runs a side measure a spread from four degrees of freedom: by
    chance both sides can sit tight while the row moves by far more from one process to the next
    (the thread sweep's rows, whose slowest core changes from run to run). The larger of the two
    spreads then sets the floor."""
    if percent is not None:
        return Floor(percent / 100, "set", None)
    spread = between_runs_spread(old, new)
    if known is not None and (spread is None or known > spread):
        fraction, source, spread = BETWEEN_RUNS_FACTOR * known, "between runs, every build", known
    elif spread is not None:
        fraction, source = BETWEEN_RUNS_FACTOR * spread, "between runs"
    else:
        cvs = [s.cv for s in old + new if s.cv is not None]
        spread = max(cvs) if cvs else None
        fraction, source = (ROW_FLOOR_FACTOR * spread if spread is not None else 0), "within runs"
    if fraction < FLOOR_MINIMUM:
        return Floor(FLOOR_MINIMUM, "minimum", spread)
    return Floor(fraction, source, spread)


def side_median(side):
    """The median over a side's runs of each run's median."""
    return statistics.median([s.median for s in side])


def _resampled_medians(side, rng, resamples):
    """(resamples,) medians of a side: its runs drawn with replacement and the median over them; with
    fewer than three runs, each drawn run's repetitions drawn with replacement first (a run without
    them stands as its median)."""
    import numpy as np

    per_run = []
    for s in side:
        # With three runs or more, the runs' own medians carry their repetitions' noise: drawing
        # repetitions again would count it twice.
        if len(s.values) >= 2 and len(side) < MIN_REPETITIONS:
            values = np.asarray(s.values)
            picks = rng.integers(0, len(values), size=(resamples, len(values)))
            per_run.append(np.median(values[picks], axis=1))
        else:
            per_run.append(np.full(resamples, s.median))
    per_run = np.stack(per_run)  # (runs, resamples)
    drawn = rng.integers(0, len(side), size=(resamples, len(side)))
    return np.median(per_run[drawn, np.arange(resamples)[:, None]], axis=1)


def bootstrap_ratio(old, new, seed, key, resamples=RESAMPLES):
    """The (low, high) percentile interval of the ratio of side medians, new over old, each side
    resampled on its own at both levels: runs, then each run's repetitions. key, the row's (pass,
    bytes), seeds the row's own generator."""
    import numpy as np

    # One generator per row, seeded by the row's name, so a row's interval does not depend on
    # which other rows the files hold.
    rng = np.random.default_rng([seed, zlib.crc32(key[0].encode()), key[1] & 0xFFFFFFFF, key[1] >> 32])
    ratios = _resampled_medians(new, rng, resamples) / _resampled_medians(old, rng, resamples)
    tail = 100 * (1 - CONFIDENCE) / 2
    low, high = np.percentile(ratios, [tail, 100 - tail])
    return float(low), float(high)


def enough(side):
    """Whether a side can be resampled: three runs or more, or a run with three repetitions or more."""
    return len(side) >= MIN_REPETITIONS or any(len(s.values) >= MIN_REPETITIONS for s in side)


def verdict_of(interval, floor):
    low, high = interval
    if low > 1 + floor:
        return SLOWER
    if high < 1 - floor:
        return FASTER
    if low >= 1 - floor and high <= 1 + floor:
        return NO_CHANGE
    return CANT_TELL


def more_runs(ratio, interval, floor, runs):
    """About how many more runs a side would decide a can't-tell: the interval narrows as one over
    the square root of the runs, and must shrink inside the distance from the ratio to the floor's
    nearer edge. None where the ratio sits on that edge."""
    half = (interval[1] - interval[0]) / 2
    distance = abs(abs(ratio - 1) - floor)
    if distance < EDGE:
        return None
    needed = math.ceil(runs * (half / distance) ** 2)
    more = max(1, needed - runs)
    return more if more <= MAX_MORE_RUNS else None


def compare(old, new, seed, key, percent=None, known=None):
    """The Comparison of one row: old and new are lists of Samples, one per process run; known, the
    row's spread between runs over more builds, as row_floor takes it.

    "faster" or "slower" only when the whole interval lies outside 1 -/+ the row's floor; "no
    change" when it lies inside; "can't tell" when it straddles an edge of the floor.

    Six parameters, as row_floor and bootstrap_ratio take them: the floor's two are optional and
    callers give one or the other (a fixed floor, a history's spread), so a bundle would only wrap them.
    """
    old = [s for s in old if s.median is not None]
    new = [s for s in new if s.median is not None]
    if not old or not new:
        return Comparison(None, None, NO_DATA, None, None)
    ratio = side_median(new) / side_median(old)
    if not enough(old) or not enough(new):
        return Comparison(ratio, None, TOO_FEW, None, None)
    floor = row_floor(old, new, percent, known)
    interval = bootstrap_ratio(old, new, seed, key)
    verdict = verdict_of(interval, floor.fraction)
    more = more_runs(ratio, interval, floor.fraction, min(len(old), len(new))) if verdict == CANT_TELL else None
    return Comparison(ratio, interval, verdict, floor, more)
