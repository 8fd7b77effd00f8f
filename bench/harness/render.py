# SPDX-License-Identifier: MIT
"""Rendering: figures (analyse.py) to the table text, the sweep's CSV and its plot."""

from .analyse import MIN_ROUNDS_FOR_TARGETS, WINE_TOLERANCE, block_bytes
from .procfs import binding_list
from .records import KERNELS, PATTERNS, width_loop

MIB = 1048576


def fmt_spread(s):
    return "-" if s is None else f"{s.median:.3f} [{s.low:.3f}..{s.high:.3f}]"


def verdict_text(verdict, rounds):
    if verdict is None:
        return "-"
    if rounds < MIN_ROUNDS_FOR_TARGETS:
        return "(indicative)"
    return ("ok" if verdict.ok else "MISS") + ("" if verdict.settled else "?")


def huge_text(fig):
    return (
        f"arrays on huge pages: {fig.huge_bytes / MIB:.0f} of "
        f"{fig.program.array_bytes / MIB:.0f} MiB"
    )


def table_text(t):
    r = t.records
    n = r.cpus
    lines = [
        f"KORVEX bench on {r.host}: {r.cpu_model}, {n} processors, {r.rounds} rounds, "
        f"{r.started}",
        f"Shared machine: other work when a group of runs began {t.busy.low:.1f} to "
        f"{t.busy.high:.1f} processors (median {t.busy.median:.1f}; {t.quiet_groups} of "
        f"{t.groups} groups began below {r.quiet_cpus:g} after waiting at most "
        f"{r.settle:g} s); load average {t.loads.low:.1f} to {t.loads.high:.1f}. Each "
        "benchmark run is paired with a reference run right beside it; a group of runs "
        f"that met more than {r.quiet_cpus:g} processors of other work is run again, at "
        f"most {r.retries} times ({t.groups_ended_quiet} of {t.group_runs} "
        "groups ended quiet).",
        "Rates in MB/s (10^6 bytes/s) with the benchmark's counting; medians over the "
        "rounds; ratio = kernel / reference of the same traffic pattern, same round, "
        "median [min..max]. The reference is the fastest of its loops on 4 KiB and on "
        "2 MiB huge pages (LOOP:PAGES below).",
        "",
    ]
    hdr = (
        f"{'build':40} {'kernel':6} {'rate':>9} {'reference':>22} {'ratio':>22}  "
        f"{'target':7} result"
    )
    lines += [hdr, "-" * len(hdr)]
    for fig in t.configs:
        for k in fig.kernels:
            target = f">={k.target:.2f}" if k.target else ("diag" if fig.diag else "report")
            lines.append(
                f"{fig.name if k.kernel == 'Copy' else '':40} {k.kernel:6} {k.rate:9.0f} "
                f"{k.pattern + ' ' + format(k.ref, '.0f'):>22} "
                f"{fmt_spread(k.ratio):>22}  {target:7} {verdict_text(k.verdict, r.rounds)}"
            )
        p = fig.program
        places = binding_list(fig.threads, fig.stride, n) if p.team else "0 (pinned)"
        where = f"{fig.threads} thr, list {places}"
        if len(where) > 30:
            where = f"{fig.threads} thr bound 0..{fig.threads - 1}"
        where += f"; {fig.quiet_rounds} of {fig.all_rounds} rounds quiet" + (
            ", medians over those" if fig.settled else ", too few: medians over all"
        )
        lines.append(f"  {where}; {huge_text(fig)}")
        lines.append(f"  reference loops that won: {', '.join(fig.ref_loops)}")
    if r.memcpy_nt_threshold is not None:
        omp64 = next((p for p in r.programs if p.key == "omp64"), None)
        if omp64:
            block = block_bytes(omp64.elements, n)
            lines += [
                "",
                f"korvex5.8_omp-64 Copy is the C library's memcpy per thread block "
                f"(reported, no target): glibc stores non-temporally only from "
                f"{r.memcpy_nt_threshold / 1e6:.1f} MB (glibc.cpu.x86_non_temporal_threshold); "
                f"a block at {n} threads is {block / 1e6:.1f} MB, so "
                + (
                    "it is copied with ordinary stores, and the processor reads every written "
                    "line first: 3 x 8 x N bytes move instead of 2 x 8 x N, at best 2/3 of the "
                    "copy reference. The [memcpy NT from 4 MiB] row is the same program with "
                    "the threshold lowered."
                    if block < r.memcpy_nt_threshold
                    else "it is copied with non-temporal stores."
                ),
            ]
    if t.wine:
        lines += [
            "",
            "Windows builds under Wine (ordinary 4 KiB pages) against the native builds "
            "on 4 KiB pages (huge pages refused to the process), the run right beside it: "
            "Wine / native, median [min..max] over the rounds; target within "
            f"{WINE_TOLERANCE:.0%}. And what huge pages give natively: huge / 4 KiB.",
        ]
        for w in t.wine:
            parts = [
                f"{k} {fmt_spread(s)} {verdict_text(v, r.rounds)}"
                for k, s, v in zip(KERNELS, w.against_4k, w.verdicts)
            ]
            lines.append(
                f"  {w.label:22} "
                + "; ".join(parts)
                + f" ({w.rounds} {'quiet ' if w.settled else ''}rounds)"
            )
            lines.append(
                f"  {'':22} native huge / 4 KiB pages: "
                + "; ".join(f"{k} {fmt_spread(s)}" for k, s in zip(KERNELS, w.huge_gain))
            )
            if w.region_wine:
                lines.append(
                    f"  {'':22} empty team region (bench/region_probe.cpp), median / best: native "
                    f"{w.region_native.median * 1e6:.1f} / {w.region_native.low * 1e6:.1f} us, "
                    "Wine "
                    f"{w.region_wine.median * 1e6:.0f} / {w.region_wine.low * 1e6:.0f} us; Wine / "
                    "native from the best region cost alone at the native best times: "
                    + ", ".join(f"{k} {e:.3f}" for k, e in zip(KERNELS, w.region_expect))
                )
    if t.peers:
        notes = {
            "mbw": (
                "mbw -t0 memcpy, 80 MiB, 1 thread on processor 0, best of 10",
                "MB/s = 2 x MiB/s x 1.048576 (a copy reads and writes each byte)",
                "1-thread copy reference",
            ),
            "sysbench write": (
                f"sysbench memory write seq, 64 MiB per thread, {n} threads",
                "MB/s = MiB/s x 1.048576 (each byte written once)",
                f"{n}-thread copy reference",
            ),
            "sysbench read": (
                f"sysbench memory read seq, 64 MiB per thread, {n} threads",
                "MB/s = MiB/s x 1.048576 (each byte read once)",
                f"{n}-thread copy reference",
            ),
        }
        lines += [
            "",
            "Peers (Debian packages), converted to the benchmark's counting, beside the "
            "reference of the same round:",
        ]
        for p in t.peers:
            what, conv, against = notes[p.name]
            lines.append(
                f"  {what}: {p.rate:.0f} MB/s, ratio to the {against} "
                f"{fmt_spread(p.ratio)}; {conv}"
            )
    lines += [
        "",
        "Peak resident memory (max over rounds) against the arrays, and the timed "
        "passes' share of the wall time (timed = sum of avg x trials per kernel, trial 0 "
        "counted at the average; medians). Under Wine, Wine's own part is measured with "
        "bench/wine_probe.c: resident memory with the team's workers as idle threads, "
        "and the time to start and end a process.",
    ]
    checked = {v.what: v.ok for v in t.verdicts}
    for fig in t.configs:
        mem_key = f"{fig.name} resident memory below arrays + 16 MiB"
        if mem_key not in checked:
            continue
        arrays = fig.program.array_bytes
        if fig.program.wine:
            own = fig.rss_bytes - arrays - fig.wine_rss_bytes
            mem = (
                f"RSS {fig.rss_bytes / MIB:6.1f} MiB = arrays {arrays / MIB:5.1f} + Wine "
                f"{fig.wine_rss_bytes / MIB:4.1f} + program {own / MIB:4.1f} MiB"
            )
            tim = (
                f"wall {fig.wall_seconds:5.2f} s (Wine start/end {fig.wine_start_seconds:4.2f} "
                f"s), timed {fig.timed_seconds:5.2f} s = {fig.timed_share:.0%} "
                f"({fig.timed_share_without_wine:.0%} without Wine's start/end)"
            )
        else:
            own = fig.rss_bytes - arrays
            mem = (
                f"RSS {fig.rss_bytes / MIB:6.1f} MiB = arrays {arrays / MIB:5.1f} + "
                f"{own / MIB:4.1f} MiB"
            )
            tim = (
                f"wall {fig.wall_seconds:5.2f} s, timed {fig.timed_seconds:5.2f} s = "
                f"{fig.timed_share:.0%}"
            )
        ok_time = checked[f"{fig.name} run time dominated by the timed passes"]
        lines.append(f"  {fig.name:40} {mem} ({'ok' if checked[mem_key] else 'MISS'})")
        lines.append(f"  {'':40} {tim} ({'ok' if ok_time else 'MISS'})")
    lines += [
        "",
        "Where the threads ran (from /proc during the native runs, and the reference's "
        "own check), and the reference's own huge pages:",
    ]
    for fig in t.configs:
        if fig.program.wine:
            continue
        lines.append(
            f"  {fig.name:44} {'ok' if fig.placement_ok else 'CHECK'}: "
            + " | ".join(fig.placement_texts)
        )
        lines.append(
            f"  {'  reference':44} {' | '.join(fig.ref_placements)}; huge pages "
            + " | ".join(fig.ref_huge)
        )
    lines.append(f"  reference loops that won (LOOP:PAGES): {', '.join(t.reference_loops)}")
    lines.append("")
    lines += targets_text(t.verdicts, r.rounds)
    return "\n".join(lines) + "\n"


def targets_text(verdicts, rounds):
    missed = [v.what for v in verdicts if not v.ok and v.settled]
    unsettled = [v.what for v in verdicts if not v.settled]
    if rounds < MIN_ROUNDS_FOR_TARGETS:
        return [
            f"Targets not checked: {rounds} rounds (at least {MIN_ROUNDS_FOR_TARGETS} "
            "needed); the figures above are indicative."
        ]
    lines = [
        f"Targets: {len(verdicts) - len(missed) - len(unsettled)} of {len(verdicts)} met, "
        f"{len(missed)} missed, {len(unsettled)} not settled (fewer than "
        f"{MIN_ROUNDS_FOR_TARGETS} quiet rounds; marked ? above)."
    ]
    lines += [f"  missed: {v}" for v in missed]
    lines += [f"  not settled: {v}" for v in unsettled]
    return lines


CSV_COLUMNS = [
    "host",
    "cpu_model",
    "build",
    "elements",
    "stride",
    "threads",
    "blist",
    "rounds",
    "quiet_rounds",
    "copy",
    "scale",
    "add",
    "triad",
    "ref_copy",
    "ref_read2write1",
    "ratio_copy",
    "ratio_scale",
    "ratio_add",
    "ratio_triad",
    "copy_nt",
    "ratio_copy_nt",
    "huge_pages_mib",
    "ref_pages",
    "other_work_cpus",
]


def sweep_rows(records, points):
    rows = []
    for p in points:
        row = {
            "host": records.host,
            "cpu_model": records.cpu_model,
            "build": p.label,
            "elements": p.elements,
            "stride": p.stride,
            "threads": p.threads,
            "blist": p.blist,
            "rounds": p.rounds,
            "quiet_rounds": p.quiet_rounds,
        }
        row.update({k: round(v, 1) for k, v in p.rates.items()})
        row.update({f"ref_{pat}": round(v, 1) for pat, v in p.refs.items()})
        row.update({f"ratio_{k}": round(v, 3) for k, v in p.ratios.items()})
        row["copy_nt"] = "" if p.copy_nt is None else round(p.copy_nt, 1)
        row["ratio_copy_nt"] = "" if p.ratio_copy_nt is None else round(p.ratio_copy_nt, 3)
        row["huge_pages_mib"] = round(p.huge_bytes / MIB)
        row["ref_pages"] = p.ref_pages
        row["other_work_cpus"] = round(p.other_work, 2)
        rows.append(row)
    return rows


def write_csv(rows, path):
    quoted = ("blist", "cpu_model")
    with open(path, "w") as f:
        f.write(",".join(CSV_COLUMNS) + "\n")
        for row in rows:
            f.write(
                ",".join(f'"{row[c]}"' if c in quoted else str(row[c]) for c in CSV_COLUMNS) + "\n"
            )


def sweep_text(records, points):
    """The sweep's targets: at stride 1, every team size."""
    lines = [
        f"Sweep on {records.host}: {records.sweep_rounds} rounds per point; ratios at "
        "stride 1 (median over the quiet rounds when there are at least "
        f"{MIN_ROUNDS_FOR_TARGETS}):"
    ]
    for p in points:
        if p.stride != 1:
            continue
        nt = "" if p.ratio_copy_nt is None else f", Copy with memcpy NT {p.ratio_copy_nt:.3f}"
        lines.append(
            f"  {p.label:18} {p.threads:2} thr: "
            + ", ".join(f"{k} {p.ratios[k.lower()]:.3f}" for k in KERNELS)
            + nt
            + f"; reference pages {p.ref_pages}; arrays on huge pages {p.huge_bytes / MIB:.0f} MiB;"
            f" {p.quiet_rounds} of {p.rounds} rounds quiet"
        )
    verdicts = [v for p in points for v in p.verdicts]
    lines += targets_text(verdicts, records.sweep_rounds)
    return "\n".join(lines) + "\n"


def plot_sweep(records, rows, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    strides = sorted({r["stride"] for r in rows})
    one = [r for r in rows if r["threads"] == 1]
    fig, axes = plt.subplots(
        1,
        len(strides),
        figsize=(max(9.0, 4.0 * len(strides) + 1.5), 5.8),
        sharey=True,
        squeeze=False,
    )
    colours = {"copy": "tab:blue", "scale": "tab:cyan", "add": "tab:red", "triad": "tab:orange"}
    ymax = (
        max(
            max(r["ref_copy"], r["ref_read2write1"], r["copy"], r["scale"], r["add"], r["triad"])
            for r in rows
        )
        / 1000.0
    )
    names = {1: "every core", 2: "every other core", 4: "every fourth core", 8: "every eighth core"}
    for ax, s in zip(axes[0], strides):
        pts = sorted(
            ({r["threads"]: r for r in one + [r for r in rows if r["stride"] == s]}).values(),
            key=lambda r: r["threads"],
        )
        x = [r["threads"] for r in pts]
        for k in ("copy", "scale", "add", "triad"):
            ax.plot(
                x, [r[k] / 1000.0 for r in pts], marker="o", color=colours[k], label=k.capitalize()
            )
        ax.plot(
            x,
            [r["ref_copy"] / 1000.0 for r in pts],
            linestyle="--",
            color="black",
            marker="x",
            label="reference: copy (Copy, Scale)",
        )
        ax.plot(
            x,
            [r["ref_read2write1"] / 1000.0 for r in pts],
            linestyle=":",
            color="dimgray",
            marker="x",
            label="reference: 2 reads + 1 write (Add, Triad)",
        )
        ax.set_title(f"stride {s} ({names.get(s, '')})", fontsize=10)
        ax.set_xlabel("team size (threads)")
        ax.set_xticks(x)
        ax.set_xlim(0, max(r["threads"] for r in rows) + 1)
        ax.set_ylim(0, ymax * 1.08)
        ax.grid(True, alpha=0.3)
    axes[0][0].set_ylabel("best rate (GB/s = 10^9 bytes/s, benchmark counting)")
    handles, labels = axes[0][0].get_legend_handles_labels()
    fig.legend(handles, labels, loc="lower center", ncol=3, fontsize=9, frameon=False)
    r0 = rows[0]
    fig.suptitle(
        f"{r0['build']} (native, {r0['elements']:,} doubles per array on huge pages)\n"
        f"against this machine's bandwidth reference; {r0['cpu_model']}, "
        f"{records.cpus} processors, host {r0['host']}\nthreads bound to the launcher's "
        f"list 0, s, 2s, ...; medians of up to {records.sweep_rounds} rounds",
        fontsize=11,
    )
    fig.tight_layout(rect=(0, 0.1, 1, 0.9))
    fig.savefig(path, dpi=110)
    plt.close(fig)


def widths_text(w):
    """The store-width table: per team size the classic and the widest figure and their
    ratio, each width against the reference's loop of that width, the widest against the
    reference's best loop, and the targets."""
    r = w.records
    p = w.program
    busy = r.busy or [float("nan")]
    lines = [
        f"KORVEX store widths on {r.host}: {r.cpu_model}, {r.cpus} processors, {p.label} "
        f"({p.elements:,} doubles per array), {r.rounds} rounds, {r.started}",
        "The reference times each pass "
        + (
            "with its threads in one region throughout, meeting at a spinning barrier around "
            "each pass."
            if r.reference_team == "spin"
            else "as one team region, as the builds do."
        ),
        f"Shared machine: other work when a round began {min(busy):.1f} to "
        f"{max(busy):.1f} processors; a round that met more than {r.quiet_cpus:g} "
        f"processors of other work is run again, at most {r.retries} times.",
        "Rates in MB/s (10^6 bytes/s) with the benchmark's counting, medians over the "
        f"rounds (the quiet ones when there are at least {MIN_ROUNDS_FOR_TARGETS}). A "
        "round runs the build at every width (KORVEX_VECTOR), each beside the reference's "
        "loop of that width on huge pages, in turned order every other round; threads "
        "bound to processors 0..n-1.",
        "",
        f"The classic loops (two doubles per store) and the widest ({w.widest}):",
    ]
    hdr = (
        f"{'threads':>7}  {'kernel':6} {'classic':>9} {w.widest:>9}  {w.widest + ' / classic':>26}"
    )
    lines += [hdr, "-" * len(hdr)]
    for point in w.points:
        for k in point.kernels:
            lines.append(
                f"{point.threads if k.kernel == 'Copy' else '':>7}  {k.kernel:6} "
                f"{k.rates['classic']:9.0f} {k.rates[w.widest]:9.0f}  "
                f"{fmt_spread(k.gain):>26}"
            )
    lines += [
        "",
        "Each width against the reference's loop of the same width and pages (ratio "
        "median [min..max], target >= 0.97), and the widest against the reference's best "
        "loop, the one that was fastest most steadily on huge pages when all its loops ran "
        "before the rounds (target >= 0.95); last, the reference's own loop of the widest "
        "width against its best, which is as far as a loop with the builds' prefetch rule "
        "gets at that width. "
        + (
            "Copy and Add are held against the reference's copy and read2write1 passes, "
            "Scale and Triad against its scale and triad passes (b = 1 * c, a = c + -1 * b), "
            "which multiply as they do:"
            if w.arithmetic
            else "Every kernel is held against the reference's copy and read2write1 passes "
            "(records from before its scale and triad passes):"
        ),
    ]
    widest_loop = width_loop(w.widest).split(":")[0]
    columns = [f"{x} / {width_loop(x).split(':')[0]}" for x in w.widths] + [
        f"{w.widest} / best",
        f"{widest_loop} / best",
    ]
    hdr = f"{'threads':>7}  {'kernel':6} " + " ".join(f"{c:>28}" for c in columns)
    lines += [hdr, "-" * len(hdr)]
    for point in w.points:
        for k in point.kernels:
            # Too few rounds for a verdict: "-", as the last line says.
            def tag(v):
                return "-" if r.rounds < MIN_ROUNDS_FOR_TARGETS else verdict_text(v, r.rounds)

            cells = [
                f"{fmt_spread(k.against[x])} {tag(k.verdicts[x]) if x in k.verdicts else 'rep.':5}"
                for x in w.widths
            ]
            cells.append(f"{fmt_spread(k.best)} {tag(k.best_verdict):5}")
            cells.append(f"{fmt_spread(k.ceiling)} {'':5}")
            lines.append(
                f"{point.threads if k.kernel == 'Copy' else '':>7}  {k.kernel:6} "
                + " ".join(f"{c:>28}" for c in cells)
            )
        best = "; ".join(f"{pat} {', '.join(point.best_loops[pat])}" for pat in PATTERNS)
        refs = "; ".join(
            f"{x} {point.ref_rates[x]['copy']:.0f} / " f"{point.ref_rates[x]['read2write1']:.0f}"
            for x in w.widths
        )
        huge = ", ".join(f"{x} {point.huge_bytes[x] / MIB:.0f}" for x in w.widths)
        lines.append(
            f"  {point.quiet_rounds} of {point.rounds} rounds quiet"
            + (", medians over those" if point.settled else ", too few: medians over all")
            + f"; reference copy / read2write1 MB/s: {refs}"
        )
        lines.append(
            f"  the reference's best loops (its steadiest on huge pages): {best}; arrays "
            f"on huge pages (MiB of {p.array_bytes / MIB:.0f}): {huge}"
        )
    if p.key == "omp64":
        lines += [
            "",
            f"{p.label}'s classic Copy is the C library's block copy, as the build asks: "
            "reported (rep.) without a target; at the wider widths Copy is a loop of the width.",
        ]
    lines.append("")
    lines += targets_text(w.verdicts, r.rounds)
    return "\n".join(lines) + "\n"
