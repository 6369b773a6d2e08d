#!/usr/bin/env python3
"""Prints the closing table of ./dev bench: every goal of goals.tsv against the measured times.

Usage: summary.py goals.tsv results.json...

goals.tsv is tab-separated with the header `case ours peer goal`. `ours` and `peer` are benchmark
names as Google Benchmark prints them; `goal` is `<= X` on ours' real time over peer's. The JSON files
are the programs' --benchmark_out results. A name that ran with repetitions stands for the median of
its runs (also when only aggregates were reported); an aggregate's own name (`..._median`) picks it.
"""
import json
import statistics
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
HEADER = ["case", "ours", "peer", "goal"]


def load_times(paths):
    """Real time in ns per benchmark name, from every JSON result file."""
    runs, aggregates = {}, {}
    for path in paths:
        try:
            with open(path, encoding="utf-8") as f:
                benchmarks = json.load(f).get("benchmarks", [])
        except (OSError, ValueError) as e:
            print(f"summary: {path}: {e}", file=sys.stderr)
            continue
        for b in benchmarks:
            if b.get("error_occurred") or "real_time" not in b:
                continue
            ns = b["real_time"] * UNIT_NS.get(b.get("time_unit", "ns"), 1.0)
            if b.get("run_type") == "aggregate":
                aggregates[b["name"]] = ns
                if b.get("aggregate_name") == "median":
                    aggregates.setdefault(b["run_name"] + "\0median", ns)
            else:
                runs.setdefault(b["name"], []).append(ns)
    times = {name: statistics.median(values) for name, values in runs.items()}
    for key, ns in aggregates.items():
        if key.endswith("\0median"):
            times[key[: -len("\0median")]] = ns  # the median of all repetitions beats any one run
        else:
            times[key] = ns
    return times


def parse_goal(text):
    op, _, value = text.strip().partition(" ")
    if op != "<=":
        raise ValueError(f"goal {text!r} is not '<= X'")
    return float(value)


def load_goals(path):
    rows, errors = [], []
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    if not lines or lines[0].split("\t") != HEADER:
        raise SystemExit(f"summary: {path}: the first line must be {chr(9).join(HEADER)!r}")
    for number, line in enumerate(lines[1:], start=2):
        if not line.strip():
            continue
        fields = line.split("\t")
        try:
            if len(fields) != 4:
                raise ValueError(f"{len(fields)} fields, 4 expected")
            rows.append((fields[0], fields[1], fields[2], fields[3].strip(), parse_goal(fields[3])))
        except ValueError as e:
            errors.append(f"{path}:{number}: {e}")
    return rows, errors


def show_time(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def main(argv):
    if len(argv) < 2:
        raise SystemExit(__doc__)
    rows, errors = load_goals(argv[1])
    times = load_times(argv[2:])
    table = [("case", "ours", "peer", "ratio", "goal", "")]
    counts = {"met": 0, "NOT met": 0, "missing": 0}
    for case, ours, peer, goal_text, goal in rows:
        a, b = times.get(ours), times.get(peer)
        if a is None or b is None or b <= 0:
            verdict = "missing"
            ratio = ""
        else:
            verdict = "met" if a / b <= goal else "NOT met"
            ratio = f"{a / b:.3f}"
        counts[verdict] += 1
        table.append((case, show_time(a) if a is not None else "-", show_time(b) if b is not None else "-",
                      ratio, goal_text, verdict))
    widths = [max(len(row[i]) for row in table) for i in range(len(table[0]))]
    right = {1, 2, 3}
    print("Goals (ratio = ours / peer real time; goal on that ratio)")
    for row in table:
        cells = [cell.rjust(w) if i in right else cell.ljust(w) for i, (cell, w) in enumerate(zip(row, widths))]
        print("  ".join(cells).rstrip())
    print(f"bench: {counts['met']} met, {counts['NOT met']} not met, {counts['missing']} missing")
    for e in errors:
        print(f"summary: {e}", file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
