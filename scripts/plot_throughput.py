#!/usr/bin/env python3
"""Plot bswap-throughput's JSON output: bytes per tick against buffer size, one line per pass.

Usage: plot_throughput.py RESULTS.json OUTPUT.png

Uses each row's median over repetitions (or the median of the plain rows when the run had no
aggregates), and marks the L1 data, L2 and L3 cache sizes recorded in the JSON's context.
Needs matplotlib (Debian: python3-matplotlib).
"""

import json
import statistics
import sys

PASS_ORDER = ["swap_bytes_reference", "swap_bytes_sse2", "inplace_copy", "compiler_bswap64"]


def fail(message):
    print(f"plot_throughput: {message}", file=sys.stderr)
    sys.exit(1)


def human_bytes(size):
    for unit in ("B", "KiB", "MiB", "GiB"):
        if size < 1024 or unit == "GiB":
            return f"{size:g} {unit}"
        size /= 1024
    return f"{size:g}"


def read_results(path):
    """Returns ({pass: {bytes: bytes_per_tick}}, context)."""
    try:
        with open(path, encoding="utf-8") as f:
            document = json.load(f)
    except OSError as e:
        fail(f"cannot read {path}: {e.strerror}")
    except (json.JSONDecodeError, UnicodeDecodeError) as e:
        fail(f"{path} is not valid JSON: {e}")
    if not isinstance(document, dict) or not isinstance(document.get("benchmarks"), list):
        fail(f"{path} has no 'benchmarks' list; is it bswap-throughput's --benchmark_out JSON?")

    medians = {}
    plain = {}
    for row in document["benchmarks"]:
        if not isinstance(row, dict) or row.get("error_occurred"):
            continue
        name = str(row.get("run_name", row.get("name", "")))
        parts = name.split("/")
        value = row.get("bytes_per_tick")
        if len(parts) < 2 or not parts[1].isdigit() or not isinstance(value, (int, float)):
            continue
        key = (parts[0], int(parts[1]))
        if row.get("run_type") == "aggregate":
            if row.get("aggregate_name") == "median":
                medians[key] = float(value)
        else:
            plain.setdefault(key, []).append(float(value))

    points = medians or {key: statistics.median(values) for key, values in plain.items()}
    if not points:
        fail(f"{path} holds no rows with a pass name, a size and bytes_per_tick")
    series = {}
    for (name, size), value in points.items():
        series.setdefault(name, {})[size] = value
    context = document.get("context")
    return series, context if isinstance(context, dict) else {}


def cache_marks(context):
    """(label, bytes) for the L1 data, L2 and L3 caches in the context, smallest first."""
    marks = []
    for cache in context.get("caches", []):
        if not isinstance(cache, dict) or cache.get("type") not in ("Data", "Unified"):
            continue
        level, size = cache.get("level"), cache.get("size")
        if isinstance(level, int) and isinstance(size, int) and size > 0:
            marks.append((f"L{level} {human_bytes(size)}", size))
    return sorted(marks, key=lambda mark: mark[1])


def plot(series, context, output):
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        fail("matplotlib is not installed (Debian: python3-matplotlib)")

    figure, axes = plt.subplots(figsize=(10.5, 5.5), dpi=110)
    names = [n for n in PASS_ORDER if n in series] + sorted(n for n in series if n not in PASS_ORDER)
    for name in names:
        sizes = sorted(series[name])
        axes.plot(sizes, [series[name][s] for s in sizes], marker="o", label=name)
    axes.set_xscale("log", base=2)
    all_sizes = sorted({s for points in series.values() for s in points})
    axes.set_xticks(all_sizes)
    axes.set_xticklabels([human_bytes(s) for s in all_sizes], rotation=45, ha="right")
    axes.minorticks_off()
    for label, size in cache_marks(context):
        axes.axvline(size, color="grey", linestyle="--", linewidth=0.8)
        axes.annotate(label, (size, 1), xycoords=("data", "axes fraction"), xytext=(3, -12),
                      textcoords="offset points", fontsize=8, color="dimgrey")
    axes.set_xlabel("buffer size")
    axes.set_ylabel("bytes per time-stamp tick (median)")
    cpu = context.get("cpu_brand", "unknown CPU")
    mhz = context.get("tsc_mhz")
    axes.set_title(f"In-place byte swap on {cpu}" + (f" (TSC {mhz} MHz)" if mhz else ""))
    axes.set_ylim(bottom=0)
    axes.grid(True, axis="y", alpha=0.3)
    axes.legend(loc="upper left", bbox_to_anchor=(1.01, 1), fontsize=9)
    figure.tight_layout()
    try:
        figure.savefig(output, format="png")
    except OSError as e:
        fail(f"cannot write {output}: {e.strerror}")


def main(argv):
    if len(argv) != 3:
        fail("usage: plot_throughput.py RESULTS.json OUTPUT.png")
    series, context = read_results(argv[1])
    plot(series, context, argv[2])


if __name__ == "__main__":
    main(sys.argv)
