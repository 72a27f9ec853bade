"""compare_stats.py: spreads, noise floors and verdicts on hand-made numbers."""

import statistics
import unittest

import compare_stats
from compare_stats import FASTER, NO_CHANGE, NO_DATA, SLOWER, TOO_FEW, NoiseFloor, Sample

KEY = ("swap_bytes_sse2", 4096)
# Five repetitions spread by about 0.1%.
STEADY = [1.0, 1.001, 0.999, 1.0005, 0.9995]


def sample(values, median=None):
    return Sample(values, statistics.median(values) if values else median, compare_stats.cv(values))


def scaled(values, factor):
    return [v * factor for v in values]


def measured(fraction):
    return NoiseFloor(fraction, False, fraction / 2, 10)


class CompareStats(unittest.TestCase):
    # Catches the file's cv row taken over the repetitions' own spread, or no fallback to it.
    def test_cv_is_the_repetitions_spread_else_the_files_cv_row(self):
        cases = {
            "repetitions beat the cv row": (([1.0, 3.0], 0.5), 2**0.5 / 2),
            "one repetition: the cv row": (([2.0], 0.05), 0.05),
            "none: the cv row": (([], 0.05), 0.05),
            "neither": (([], None), None),
        }
        for name, ((values, aggregate), expected) in cases.items():
            with self.subTest(name):
                actual = compare_stats.cv(values, aggregate)
                if expected is None:
                    self.assertIsNone(actual)
                else:
                    self.assertAlmostEqual(actual, expected)

    # Catches a floor from the mean (a few wild rows widen it for all), without its minimum, or a
    # --noise-floor percentage taken as a fraction.
    def test_noise_floor_is_twice_the_median_cv_and_at_least_one_percent(self):
        cases = {
            "set": (([0.5], 5.0), 0.05),
            "no spreads": (([], None), 0.01),
            "steady runs: the minimum": (([0.001, 0.002, 0.9], None), 0.01),
            "twice the median": (([0.01, 0.02, 0.04, 0.5], None), 0.06),
        }
        for name, ((cvs, percent), expected) in cases.items():
            with self.subTest(name):
                floor = compare_stats.noise_floor(cvs, percent)
                self.assertAlmostEqual(floor.fraction, expected)
                self.assertEqual(floor.fixed, percent is not None)

    # Catches a wide row judged by the run-wide floor, or a floor set by the user widened anyway.
    def test_a_row_with_a_wide_spread_gets_three_times_its_cv(self):
        cases = {
            "narrow row: the run's floor": ((measured(0.02), (0.001, 0.005)), 0.02),
            "wide row: 3 x its larger cv": ((measured(0.02), (0.001, 0.01)), 0.03),
            "unknown spreads": ((measured(0.02), (None, None)), 0.02),
            "set floor: never widened": ((NoiseFloor(0.02, True, None, 0), (0.05, 0.01)), 0.02),
        }
        for name, ((floor, cvs), expected) in cases.items():
            with self.subTest(name):
                self.assertAlmostEqual(compare_stats.row_floor(floor, cvs), expected)

    # Catches an inverted ratio, a verdict that ignores the floor or the interval, and an interval
    # from fewer than three repetitions.
    def test_verdicts(self):
        cases = {
            "1.25 times the time": ((STEADY, scaled(STEADY, 1.25), 0.01), (1.25, SLOWER)),
            "0.8 times the time": ((STEADY, scaled(STEADY, 0.8), 0.01), (0.8, FASTER)),
            "1.5% slower, 1% floor": ((STEADY, scaled(STEADY, 1.015), 0.01), (1.015, SLOWER)),
            "1.5% slower, 2% floor": ((STEADY, scaled(STEADY, 1.015), 0.02), (1.015, NO_CHANGE)),
            "1.5% faster, 2% floor": ((STEADY, scaled(STEADY, 1 / 1.015), 0.02), (1 / 1.015, NO_CHANGE)),
            "two repetitions": ((STEADY[:2], scaled(STEADY[:2], 2), 0.01), (2.0, TOO_FEW)),
        }
        for name, ((old, new, floor), (ratio, verdict)) in cases.items():
            with self.subTest(name):
                result = compare_stats.compare(sample(old), sample(new), measured(floor), 1, KEY)
                self.assertAlmostEqual(result.ratio, ratio, places=9)
                self.assertEqual(result.verdict, verdict, result)
                if verdict == TOO_FEW:
                    self.assertIsNone(result.interval)
                else:
                    low, high = result.interval
                    self.assertLess(low, ratio)
                    self.assertGreater(high, ratio)

    # Catches a crash, or an invented ratio, when a run has no median of the metric.
    def test_a_row_without_a_median_in_one_run_has_no_data(self):
        for old, new in ((Sample([], None, None), sample(STEADY)), (sample(STEADY), Sample([], None, None))):
            self.assertEqual(compare_stats.compare(old, new, measured(0.01), 1, KEY), (None, None, NO_DATA))

    # Catches --seed being ignored, and a row's resampling that is not reproducible. A hundred
    # distinct values each, as a handful gives so few distinct medians that any seed lands on the
    # same percentiles.
    def test_the_interval_is_reproducible_and_follows_the_seed(self):
        old = [1 + 0.001 * ((i * 37) % 101) for i in range(101)]
        new = [1.05 + 0.001 * ((i * 41) % 103) for i in range(100)]
        first = compare_stats.bootstrap_ratio(old, new, 1, KEY)
        self.assertEqual(compare_stats.bootstrap_ratio(old, new, 1, KEY), first)
        self.assertNotEqual(compare_stats.bootstrap_ratio(old, new, 2, KEY), first)


if __name__ == "__main__":
    unittest.main()
