#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The statistics' rows (tests/statistics_rows.json) against scipy and numpy, and the Python
module korvex-compare computes with (cli/korvex_statistics.py) against the rows; the C++ of
korvex's rounds is held to the same rows by tests/unit/cli_rounds_test.cpp.

  statistics_test.py        Debian's python3 with python3-scipy; exits 77 without scipy
"""
import json
import math
import os
import sys
import unittest

from e2e_support import SKIP, run_tests

import korvex_statistics as ks  # noqa: E402 (cli/, through e2e_support's path)

ROWS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "statistics_rows.json")

try:
    import numpy as np
    from scipy import stats
except ImportError:
    np = stats = None


def rows(name):
    with open(ROWS) as f:
        return json.load(f)[name]


class StatisticsTest(unittest.TestCase):
    def test_the_median_interval_is_the_binomial_one(self):
        for row in rows("median_interval"):
            with self.subTest(n=row["n"]):
                self.assertEqual(ks.median_rank(row["n"]), row["lower"])
                if row["lower"]:
                    # 1 - 2 P(B <= lower - 1) for B binomial(n, 1/2), as scipy counts it.
                    level = 1 - 2 * stats.binom.cdf(row["lower"] - 1, row["n"], 0.5)
                    self.assertAlmostEqual(level, row["level"], places=12)
                    self.assertLess(1 - 2 * stats.binom.cdf(row["lower"], row["n"], 0.5), 0.95)

    def test_spread_is_the_interquartile_range_over_the_median(self):
        for row in rows("spread"):
            with self.subTest(values=row["values"]):
                values = sorted(row["values"])
                self.assertAlmostEqual(float(np.median(values)), row["median"], places=12)
                self.assertAlmostEqual(stats.iqr(values) / np.median(values), row["spread"], 12)
                self.assertAlmostEqual(ks.spread(values), row["spread"], places=12)
                self.assertAlmostEqual(ks.quantile(values, 0.25), row["q1"], places=12)

    def test_the_rank_correlation_and_its_p_value_are_scipys(self):
        for row in rows("order_correlation"):
            with self.subTest(values=row["values"]):
                values = row["values"]
                if len(set(values)) > 1:
                    r = stats.spearmanr(range(1, len(values) + 1), values)
                    self.assertAlmostEqual(r.correlation, row["rho"], places=12)
                    self.assertAlmostEqual(r.pvalue, row["p"], places=10)
                rho, p = ks.order_correlation(values)
                self.assertAlmostEqual(rho, row["rho"], places=12)
                self.assertAlmostEqual(p, row["p"], places=10)

    def test_the_mann_whitney_p_value_is_the_exact_one(self):
        for row in rows("mann_whitney"):
            with self.subTest(first=row["first"]):
                r = stats.mannwhitneyu(row["second"], row["first"], method="exact")
                self.assertEqual(r.statistic, row["u"])
                self.assertAlmostEqual(r.pvalue, row["p"], places=12)
                p = ks.mann_whitney_p(len(row["first"]), len(row["second"]), row["u"])
                self.assertAlmostEqual(p, row["p"], places=12)

    def test_the_signed_rank_interval_has_the_exact_coverage(self):
        for row in rows("signed_rank_interval"):
            n, k = row["n"], row["k"]
            with self.subTest(n=n):
                self.assertEqual(ks.signed_rank_interval(n), (k, row["level"]))
                if not k:
                    continue
                # Differences whose positive ranks sum to k - 1: scipy's exact two-sided
                # p-value is 2 P(T <= k - 1), one less the interval's coverage.
                target, signs = k - 1, []
                for rank in range(n, 0, -1):
                    signs.append(rank if rank <= target else -rank)
                    target -= rank if rank <= target else 0
                p = stats.wilcoxon(signs, method="exact").pvalue
                self.assertAlmostEqual(1 - p, row["level"], places=12)

    def test_the_paired_ratio_is_hodges_lehmann_of_the_log_ratios(self):
        for row in rows("paired_ratio"):
            with self.subTest(b=row["b"]):
                logs = np.log(np.array(row["b"], float)) - np.log(np.array(row["a"], float))
                n = len(logs)
                walsh = sorted((logs[i] + logs[j]) / 2 for i in range(n) for j in range(i, n))
                self.assertAlmostEqual(math.exp(np.median(walsh)), row["estimate"], places=12)
                got = ks.paired_ratio(row["a"], row["b"])
                self.assertAlmostEqual(got["estimate"], row["estimate"], places=12)
                if row["low"] is None:
                    self.assertIsNone(got["interval"])
                    continue
                self.assertAlmostEqual(got["interval"][0], row["low"], places=12)
                self.assertAlmostEqual(got["interval"][1], row["high"], places=12)
                self.assertAlmostEqual(got["level"], row["level"], places=12)

    def test_a_drift_is_named_by_either_test_at_two_and_a_half_per_cent(self):
        for row in rows("drift"):
            with self.subTest(rates=row["rates"]):
                got = ks.drift_of(row["rates"])
                self.assertEqual(got["tested"], row["tested"])
                self.assertEqual(
                    (got["drifts"], got["direction"]), (row["drifts"], row["direction"])
                )
                if row["tested"]:
                    r = stats.spearmanr(range(1, len(row["rates"]) + 1), row["rates"])
                    self.assertAlmostEqual(r.pvalue, row["p"], places=10)
                    self.assertAlmostEqual(got["p"], row["p"], places=10)
                    self.assertAlmostEqual(got["halves_p"], row["halves_p"], places=12)


if __name__ == "__main__":
    if stats is None:
        print("no scipy here: install python3-scipy (bash scripts/install-deps.sh native)")
        sys.exit(SKIP)
    sys.exit(run_tests(StatisticsTest, None))
