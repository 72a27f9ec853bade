"""bswap_results.stats on synthetic process runs with a known truth: each run's level drawn with a known
drift between processes, its repetitions with a known noise within one."""

import math
import random
import statistics
import unittest

from bswap_results import stats
from bswap_results.stats import CANT_TELL, FASTER, NO_CHANGE, NO_DATA, SLOWER, TOO_FEW, Sample

KEY = ("swap_bytes_sse2", 4096)


def sample(values, median=None):
    return Sample(values, statistics.median(values) if values else median, stats.cv(values))


def runs(rng, truth, drift, noise, count=10, repetitions=5):
    """count runs of one build: each run's level is truth x e^N(0, drift), each repetition that level
    x e^N(0, noise). Six parameters: the generator and the model's own, which each test sets apart."""
    out = []
    for _ in range(count):
        level = truth * math.exp(rng.gauss(0, drift))
        out.append(sample([level * math.exp(rng.gauss(0, noise)) for _ in range(repetitions)]))
    return out


# Machines as the suite sees them: in L1 runs agree within 0.2%; beyond L3 vs_limit moves by
# about 1% between runs and within one.
IN_L1 = {"drift": 0.002, "noise": 0.002}
BEYOND_L3 = {"drift": 0.01, "noise": 0.01}


def verdicts(change, machine, trials, seed):
    rng = random.Random(seed)
    found = []
    for t in range(trials):
        old = runs(rng, 1.0, **machine)
        new = runs(rng, change, **machine)
        found.append(stats.compare(old, new, seed, (KEY[0], t)).verdict)
    return found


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
                actual = stats.cv(values, aggregate)
                if expected is None:
                    self.assertIsNone(actual)
                else:
                    self.assertAlmostEqual(actual, expected)

    # The floor is the row's own: twice its spread between runs, recovered from draws with a known
    # drift (catches a spread that counts the change between the sides, or the noise within a run);
    # with one run a side three times its larger cv; at least 1%; or as set.
    def test_each_rows_floor_comes_from_its_own_spread_between_runs(self):
        rng = random.Random(7)
        old = runs(rng, 1.0, drift=0.02, noise=0.001, count=40)
        new = runs(rng, 1.3, drift=0.02, noise=0.001, count=40)
        floor = stats.row_floor(old, new)
        self.assertEqual(floor.source, "between runs")
        self.assertAlmostEqual(floor.spread, 0.02, delta=0.004)
        self.assertAlmostEqual(floor.fraction, 2 * floor.spread)

        quiet = runs(rng, 1.0, drift=0.001, noise=0.001)
        self.assertEqual(stats.row_floor(quiet, quiet).fraction, 0.01)
        one = [sample([1.0, 1.02, 0.98, 1.01, 0.99])]
        self.assertAlmostEqual(stats.row_floor(one, one).fraction, 3 * one[0].cv)
        self.assertEqual(stats.row_floor(one, one).source, "within runs")
        self.assertEqual(stats.row_floor(old, new, percent=5).fraction, 0.05)

    # A/A: one build against itself, 300 rows each on both kinds of machine, at most 1% called
    # changed (catches an interval that leaves out the spread between runs, or a floor too thin).
    def test_no_false_alarm_on_a_a(self):
        for name, machine in (("in L1", IN_L1), ("beyond L3", BEYOND_L3)):
            with self.subTest(name):
                found = verdicts(1.0, machine, 300, 11)
                alarms = sum(v in (FASTER, SLOWER) for v in found)
                self.assertLessEqual(alarms, 3, {v: found.count(v) for v in set(found)})

    # A 2% change in cache and a 5% change beyond L3 are found, in the right direction, with the
    # default ten runs a side (catches a floor or an interval so wide that real changes hide).
    def test_a_2_percent_change_in_cache_and_5_beyond_l3_are_found(self):
        for name, machine, change, expected in (("2% slower in L1", IN_L1, 1.02, SLOWER),
                                                ("2% faster in L1", IN_L1, 1 / 1.02, FASTER),
                                                ("5% slower beyond L3", BEYOND_L3, 1.05, SLOWER)):
            with self.subTest(name):
                found = verdicts(change, machine, 40, 5)
                self.assertGreaterEqual(found.count(expected), 36, {v: found.count(v) for v in set(found)})

    # The four verdicts, each where its definition puts it, and how many more runs would decide a
    # can't-tell (catches an inverted ratio, a no-change that only asks the interval to hold 1, and
    # a can't-tell without a count).
    def test_the_four_verdicts(self):
        rng = random.Random(3)
        old = runs(rng, 1.0, drift=0.005, noise=0.002)
        cases = {
            "25% slower": (1.25, SLOWER),
            "20% faster": (0.8, FASTER),
            "unchanged": (1.0, NO_CHANGE),
        }
        for name, (factor, verdict) in cases.items():
            with self.subTest(name):
                new = [sample([v * factor for v in s.values]) for s in old]
                result = stats.compare(old, new, 1, KEY)
                self.assertAlmostEqual(result.ratio, factor, places=9)
                self.assertEqual(result.verdict, verdict, result)
                low, high = result.interval
                self.assertLessEqual(low, factor * (1 + 1e-12))
                self.assertGreaterEqual(high, factor * (1 - 1e-12))
        # On the floor's edge with runs spread wider than their floor can say: can't tell.
        wide_old = runs(random.Random(4), 1.0, drift=0.02, noise=0.01, count=3)
        wide_new = runs(random.Random(5), 1.04, drift=0.02, noise=0.01, count=3)
        result = stats.compare(wide_old, wide_new, 1, KEY, percent=3)
        self.assertEqual(result.verdict, CANT_TELL, result)
        self.assertTrue(result.more_runs is None or result.more_runs >= 1, result)

    # more_runs follows one over the square root of the runs: half the distance, four times the runs.
    def test_more_runs_follows_the_square_root_law(self):
        self.assertEqual(stats.more_runs(1.02, (1.0, 1.04), 0.01, 5), 15)  # 5 x (0.02/0.01)^2 - 5
        self.assertIsNone(stats.more_runs(1.01, (0.99, 1.03), 0.01, 5))  # on the edge

    # Catches a crash, or an invented ratio, when a side has no median of the metric, and an interval
    # from a side with fewer than three runs and no run of three repetitions.
    def test_missing_and_too_few(self):
        steady = [sample([1.0, 1.001, 0.999])]
        self.assertEqual(stats.compare([Sample([], None, None)], steady, 1, KEY).verdict, NO_DATA)
        self.assertEqual(stats.compare(steady, [], 1, KEY).verdict, NO_DATA)
        few = [sample([1.0, 1.1]), sample([1.0, 1.1])]
        result = stats.compare(few, few, 1, KEY)
        self.assertEqual((result.verdict, result.interval), (TOO_FEW, None))
        medians_only = [Sample([], m, None) for m in (1.0, 1.01, 0.99)]
        self.assertNotEqual(stats.compare(medians_only, medians_only, 1, KEY).verdict, TOO_FEW)

    # A history of five builds, three runs each, of a row whose processes land in one of two
    # states, 20% apart, at random (the host shares a core with a process for its whole life, or
    # not): two adjacent builds whose runs each landed in one state are no step once the floor takes
    # the spread over every build, while a real 20% step in a steady row is still found. Catches a
    # history whose floors come only from the two builds compared (a false step in most histories).
    def test_a_row_with_two_states_is_no_step_in_a_history_yet_a_real_step_is(self):
        rng = random.Random(3)

        def two_state_runs(count=3):
            return [sample([(1.2 if rng.random() < 0.5 else 1.0) * math.exp(rng.gauss(0, 0.002))] * 5)
                    for _ in range(count)]

        alarms = {"the two builds": 0, "every build": 0}
        for trial in range(150):
            builds = [two_state_runs() for _ in range(5)]
            known = stats.builds_spread(builds)
            for i in range(1, 5):
                key = (KEY[0], 10 * trial + i)
                for name, spread in (("the two builds", None), ("every build", known)):
                    verdict = stats.compare(builds[i - 1], builds[i], 1, key, known=spread).verdict
                    alarms[name] += verdict in (FASTER, SLOWER)
        self.assertEqual(alarms["every build"], 0, alarms)
        self.assertGreater(alarms["the two builds"], 10, alarms)
        steady = [runs(rng, 1.0 if i < 3 else 1.2, count=3, **IN_L1) for i in range(5)]
        known = stats.builds_spread(steady)
        found = [stats.compare(steady[i - 1], steady[i], 1, KEY, known=known).verdict for i in range(1, 5)]
        self.assertEqual(found, [NO_CHANGE, NO_CHANGE, SLOWER, NO_CHANGE], found)

    # Catches a build of one run counting as spread, and a history with no build of two runs
    # measuring any.
    def test_the_spread_over_builds_skips_builds_of_one_run(self):
        one = [sample([1.0] * 3)]
        self.assertIsNone(stats.pooled_spread([one, [sample([2.0] * 3)]]))
        self.assertIsNone(stats.builds_spread([one, one]))
        pair = [sample([1.0] * 3), sample([1.1] * 3)]
        self.assertAlmostEqual(stats.pooled_spread([pair, one]), math.log(1.1) / math.sqrt(2))
        # Four runs in one state and one in the other: the move, by 1% more, sets the floor.
        states = [sample([1.0] * 3)] * 4 + [sample([1.1] * 3)]
        floor = stats.row_floor(one, one, known=stats.builds_spread([states, one]))
        self.assertAlmostEqual(floor.fraction, 1.1 * 1.01 - 1)
        self.assertEqual(floor.source, "between runs, every build")

    # Catches --seed being ignored, and a row's resampling that is not reproducible.
    def test_the_interval_is_reproducible_and_follows_the_seed(self):
        rng = random.Random(9)
        old, new = runs(rng, 1.0, drift=0.01, noise=0.01), runs(rng, 1.05, drift=0.01, noise=0.01)
        first = stats.bootstrap_ratio(old, new, 1, KEY)
        self.assertEqual(stats.bootstrap_ratio(old, new, 1, KEY), first)
        self.assertNotEqual(stats.bootstrap_ratio(old, new, 2, KEY), first)


if __name__ == "__main__":
    unittest.main()
