# SPDX-License-Identifier: MIT
"""The statistics of korvex-compare, the same rules as korvex's own (cli/round_statistics.h),
assuming nothing about the rates' distribution: the median and its order-statistics interval,
quantiles and the robust spread, the drift of a series (rank correlation with the round's
number, the late half against the early one), the ratio of two setups measured in turn from
their pairs (Hodges-Lehmann estimate and exact signed-rank interval), and the ratio of two
samples that were not paired (Hodges-Lehmann estimate and exact Mann-Whitney interval). Both
languages are held to the rows of tests/statistics_rows.json, which scipy checks; this module
itself needs only the standard library. Found beside korvex-compare, as korvex_record.py."""
import bisect
import functools
import math

LEVEL = 0.95  # the coverage every interval is asked for
SETTLED_WITHIN = 0.01  # an interval within this share of its estimate on both sides
DRIFT_LEVEL = 0.05  # a drift test's p-value below this names a drift
MIN_DRIFT_ROUNDS = 6
MIN_DRIFT_HALF = 4  # three against three cannot reach the level
# A two-sided 95 % interval leaves at most 2.5 % (one part in 40) of the statistic's
# distribution out on either side.
TAIL_PARTS = 40
Z_975 = 1.959963984540054  # the standard normal distribution's 97.5 % point
# Steps of the exact Mann-Whitney counts beyond which the normal approximation, by then
# close, takes over (about a second of Python; 30 rounds against 30 take 13,500).
MAX_EXACT_STEPS = 2_000_000
MAX_EXACT_SIGNS = 1000  # runs beyond which the median's interval comes from the same approximation
MAX_EXACT_SIGNED_RANK = 100  # pairs beyond which the signed-rank distribution is taken as normal
LOG_TOLERANCE = 1e-12  # the bisection's end: ratios known to 12 digits


def median(values):
    """The median of sorted values."""
    middle = len(values) // 2
    if len(values) % 2:
        return values[middle]
    low, high = values[middle - 1], values[middle]
    return low + (high - low) / 2  # (low + high) / 2 would overflow near the largest float


def quantile(values, p):
    """The p-quantile of sorted values, interpolated between the two nearest (numpy's and
    scipy's default rule)."""
    h = (len(values) - 1) * p
    below = math.floor(h)
    if below + 1 >= len(values):
        return values[-1]
    return values[below] + (h - below) * (values[below + 1] - values[below])


def spread(values):
    """The interquartile range of sorted values over their median: what most rounds do,
    unmoved by one disturbed round."""
    m = median(values)
    return (quantile(values, 0.75) - quantile(values, 0.25)) / m if m > 0 else 0.0


def tail_rank(counts, total):
    """The largest k for which the k lowest values of a statistic have at most one part in
    TAIL_PARTS of its distribution (counts: how often each value, 0, 1, 2, ..., comes among
    total equally likely outcomes); 0 when the lowest value alone has more."""
    k = tail = 0
    for count in counts:
        tail += count
        if TAIL_PARTS * tail > total:
            break
        k += 1
    return k


def normal_rank(mean, sd):
    """tail_rank of a whole-number statistic that is all but normally distributed."""
    return max(0, math.floor(mean - Z_975 * sd + 0.5))


@functools.lru_cache(maxsize=None)
def median_rank(n):
    """The interval of the median of n runs: from the k-th smallest run to the k-th largest,
    k returned (0: none reaches 95 %); as many runs lie below the median as above, so the
    count below it is binomial (n, 1/2)."""
    if n > MAX_EXACT_SIGNS:
        return normal_rank(n / 2, math.sqrt(n) / 2)
    return tail_rank((math.comb(n, i) for i in range(n + 1)), 2**n)


def mann_whitney_counts(m, n, top=None):
    """How many of the orders of m + n values give each Mann-Whitney count u = 0 .. top
    (default m n): the coefficients of the Gaussian binomial [m + n, m], the product over
    i = 1 .. s of (1 - q^(t + i)) / (1 - q^i), s and t the smaller and the larger size."""
    s, t = min(m, n), max(m, n)
    top = m * n if top is None else top
    counts = [1] + [0] * top
    for i in range(1, s + 1):
        for u in range(top, t + i - 1, -1):  # times 1 - q^(t + i)
            counts[u] -= counts[u - t - i]
        for u in range(i, top + 1):  # divided by 1 - q^i
            counts[u] += counts[u - i]
    return counts


@functools.lru_cache(maxsize=None)
def ratio_rank(m, n):
    """The rank interval of the m n ratios of the runs of two samples (m and n runs): from
    the k-th smallest ratio to the k-th largest, k returned (0: no interval reaches 95 %).
    Under no difference every order of the m + n runs is equally likely; the lower half of
    the Mann-Whitney counts is enough."""
    top = m * n // 2
    if min(m, n) * top > MAX_EXACT_STEPS:
        return normal_rank(m * n / 2, math.sqrt(m * n * (m + n + 1) / 12))
    return tail_rank(mann_whitney_counts(m, n, top), math.comb(m + n, m))


def mann_whitney_p(m, n, u):
    """The exact two-sided p-value of the Mann-Whitney count u of samples of m and n values
    (no ties in the distribution): 2 min(P(U <= u), P(U >= u)), at most 1."""
    counts = mann_whitney_counts(m, n)
    below = sum(c for v, c in enumerate(counts) if v <= u)
    above = sum(c for v, c in enumerate(counts) if v >= u)
    return min(1.0, 2 * min(below, above) / math.comb(m + n, m))


def kth_difference(xs, ys, k):
    """The k-th smallest (from 1) of the differences y - x of sorted ys and xs, found by
    bisection with a count of the differences at or below a bound, so that the m n pairs
    are never listed (a sample of thousands of runs stays quick)."""

    def at_most(bound):
        return sum(bisect.bisect_right(ys, x + bound) for x in xs)

    low, high = ys[0] - xs[-1] - 1, ys[-1] - xs[0] + 1
    while high - low > LOG_TOLERANCE:
        middle = (low + high) / 2
        if at_most(middle) >= k:
            high = middle
        else:
            low = middle
    # The difference itself: the largest of a pair at or below the bound.
    return max(ys[j - 1] - x for x in xs if (j := bisect.bisect_right(ys, x + high)))


def ratio_of(log):
    try:
        return math.exp(log)
    except OverflowError:  # rates that no memory gives, but a record may hold
        return math.inf


def ratio_estimate(first, other):
    """The Hodges-Lehmann ratio of two samples that were not paired (sorted, every value
    above 0): the median of the ratios of each value of other to each value of first, on
    logs, and its 95 % Mann-Whitney interval (None with too few values)."""
    xs, ys = [math.log(r) for r in first], [math.log(r) for r in other]
    pairs = len(xs) * len(ys)
    below, above = (
        kth_difference(xs, ys, (pairs + 1) // 2),
        kth_difference(xs, ys, pairs // 2 + 1),
    )
    k = ratio_rank(len(xs), len(ys))
    interval = (
        (ratio_of(kth_difference(xs, ys, k)), ratio_of(kth_difference(xs, ys, pairs + 1 - k)))
        if k
        else None
    )
    return ratio_of(below + (above - below) / 2), interval


def incomplete_beta(a, b, x):
    """I_x(a, b), the regularized incomplete beta function (its continued fraction by the
    modified Lentz method), for 0 <= x <= 1."""
    if x <= 0:
        return 0.0
    if x >= 1:
        return 1.0
    front = math.exp(
        math.lgamma(a + b) - math.lgamma(a) - math.lgamma(b) + a * math.log(x) + b * math.log1p(-x)
    )

    def fraction(a, b, x):
        tiny = 1e-300
        c, d = 1.0, 1 - (a + b) * x / (a + 1)
        d = 1 / (d if abs(d) >= tiny else tiny)
        h = d
        for m in range(1, 301):
            for term in (
                m * (b - m) * x / ((a + 2 * m - 1) * (a + 2 * m)),
                -(a + m) * (a + b + m) * x / ((a + 2 * m) * (a + 2 * m + 1)),
            ):
                d = 1 + term * d
                c = 1 + term / c
                d = 1 / (d if abs(d) >= tiny else tiny)
                c = c if abs(c) >= tiny else tiny
                step = d * c
                h *= step
            if abs(step - 1) < 1e-15:
                break
        return h

    if x < (a + 1) / (a + b + 2):
        return front * fraction(a, b, x) / a
    return 1 - front * fraction(b, a, 1 - x) / b


def mean_ranks(values):
    """The ranks (from 1) of the values in their order, ties sharing the mean of their
    places."""
    order = sorted(range(len(values)), key=lambda i: values[i])
    ranks = [0.0] * len(values)
    first = 0
    while first < len(order):
        last = first
        while last + 1 < len(order) and values[order[last + 1]] == values[order[first]]:
            last += 1
        for i in range(first, last + 1):
            ranks[order[i]] = (first + last) / 2 + 1
        first = last + 1
    return ranks


def order_correlation(values):
    """Spearman's rank correlation of the values with their order (1, 2, ...) and its
    two-sided p-value from Student's t with n - 2 degrees of freedom; (0, 1) for fewer than
    three values or values all alike."""
    n = len(values)
    if n < 3:
        return 0.0, 1.0
    ranks = mean_ranks(values)
    mean = (n + 1) / 2
    sxy = sum((i + 1 - mean) * (r - mean) for i, r in enumerate(ranks))
    sxx = sum((i + 1 - mean) ** 2 for i in range(n))
    syy = sum((r - mean) ** 2 for r in ranks)
    if syy <= 0:
        return 0.0, 1.0
    rho = max(-1.0, min(1.0, sxy / math.sqrt(sxx * syy)))
    if abs(rho) >= 1:
        return rho, 0.0
    df = n - 2
    t2 = rho * rho * df / (1 - rho * rho)
    return rho, incomplete_beta(df / 2, 0.5, df / (df + t2))


def round_levels(rates):
    """One figure per round for a series' drift: the geometric mean of its kernels' rates
    (rates: per round, its kernels' rates, each above 0)."""
    return [math.exp(sum(math.log(r) for r in round) / len(round)) for round in rates]


def drift_of(rates):
    """Whether rates in the order their rounds ran drift: {"tested", "drifts", "direction"
    (+1, -1 or 0), "rho", "p", "halves_tested", "halves_p", "halves_change"}: the rank
    correlation with the round's number, or the late half against the early half, each at
    DRIFT_LEVEL / 2, so that the two together name a drift where there is none at most
    DRIFT_LEVEL of the time."""
    d = dict(
        tested=False, drifts=False, direction=0, rho=0.0, p=1.0, halves_tested=False,
        halves_p=1.0, halves_change=0.0,
    )  # fmt: skip
    n = len(rates)
    if n < MIN_DRIFT_ROUNDS:
        return d
    d["tested"] = True
    d["rho"], d["p"] = order_correlation(rates)
    correlated = d["p"] < DRIFT_LEVEL / 2
    half = n // 2
    differ = False
    if half >= MIN_DRIFT_HALF:
        early, late = rates[:half], rates[n - half :]
        u = sum(1 if x > y else 0.5 if x == y else 0 for x in late for y in early)
        d["halves_tested"] = True
        d["halves_p"] = mann_whitney_p(half, half, u)
        early_median = median(sorted(early))
        d["halves_change"] = median(sorted(late)) / early_median - 1 if early_median > 0 else 0
        differ = d["halves_p"] < DRIFT_LEVEL / 2
    d["drifts"] = correlated or differ
    if d["drifts"]:
        sign = d["rho"] if correlated else d["halves_change"]
        d["direction"] = 1 if sign > 0 else -1 if sign < 0 else 0
    return d


@functools.lru_cache(maxsize=None)
def signed_rank_interval(n, wanted=LEVEL):
    """(k, level): of the n (n + 1) / 2 Walsh averages of n pairs' differences in order, the
    k-th and the (M + 1 - k)-th cover their centre with probability level = 1 - 2 P(T <= k -
    1), T Wilcoxon's signed-rank statistic; the largest k whose level is at least wanted,
    (0, 0) when none is."""
    if n < 1:
        return 0, 0.0
    total = n * (n + 1) // 2
    cdf = None
    if n <= MAX_EXACT_SIGNED_RANK:
        counts = [1] + [0] * total
        for r in range(1, n + 1):
            for s in range(r * (r + 1) // 2, r - 1, -1):
                counts[s] += counts[s - r]
        cdf, running = [], 0
        for c in counts:
            running += c
            cdf.append(running / 2**n)
    mean, sd = total / 2, math.sqrt(n * (n + 1) * (2 * n + 1) / 24)
    best = (0, 0.0)
    k = 1
    while 2 * k <= total + 1:
        below = cdf[k - 1] if cdf else 0.5 * math.erfc(-((k - 1 + 0.5 - mean) / sd) / math.sqrt(2))
        level = 1 - 2 * below
        if level < wanted:
            break
        best = (k, level)
        k += 1
    return best


def paired_ratio(a, b):
    """The ratio b / a of two setups from pairs (a[i], b[i], each above 0): {"pairs",
    "estimate", "interval" ((low, high) or None with fewer than six pairs), "level"}: the
    Hodges-Lehmann estimate of the pairs' log ratios and its signed-rank interval."""
    logs = [math.log(y) - math.log(x) for x, y in zip(a, b)]
    n = len(logs)
    walsh = sorted(
        logs[i] + (logs[j] - logs[i]) / 2 for i in range(n) for j in range(i, n)
    )  # fmt: skip
    result = dict(
        pairs=n, estimate=ratio_of(median(walsh)) if walsh else 1.0, interval=None, level=0.0
    )
    k, level = signed_rank_interval(n)
    if k:
        result["interval"] = (ratio_of(walsh[k - 1]), ratio_of(walsh[len(walsh) - k]))
        result["level"] = level
    return result


def word(interval):
    """ "faster" (the interval lies above 1), "slower" (below 1) or "no difference shown", as
    the interval reads with the three decimals the tables show."""
    if interval is None:
        return "no difference shown"
    low, high = (float(f"{end:.3f}") for end in interval)
    return "faster" if low > 1 else "slower" if high < 1 else "no difference shown"
