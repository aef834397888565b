#!/usr/bin/env python3
"""Prints the table of ratios: every case of the benchmark run against its baseline.

    ratio_table.py BENCH_JSON [CALLGRIND_COUNTS] [--metric=cpu|wall] [--times-only]

BENCH_JSON is servicemgr_bench's --benchmark_out (JSON). With repetitions the least
("min") of them is used, the repetition that other work on the machine disturbed least;
else the median, the mean or the single run. CALLGRIND_COUNTS is the output of
callgrind_counts.sh ("case instructions_per_op" lines). Tables are Markdown.

Metric "cpu" (the default) compares processor time: the benchmark's CPU time per
operation, or for the cases timed around a region (Init, cycle, preload) the processor
time of the whole process inside the region, every thread included. "wall" compares
elapsed time. On a busy machine wall time also holds the time spent waiting for a
processor, so cpu is the steadier of the two; the instruction counts steadier still.
Exits 0 whether targets are met or not: the table says so.
"""
import json
import sys

# (case, ours, baseline, target or None). Names are run names without aggregate suffix.
TIME_ROWS = [
    ("GetService, cached, 1 thread", "BM_GetService_Cached/real_time/threads:1",
     "BM_GetService_Floor/real_time/threads:1", 1.5),
    ("GetService, cached, 2 threads", "BM_GetService_Cached/real_time/threads:2",
     "BM_GetService_Floor/real_time/threads:2", 1.5),
    ("Session round trip (Create+Destroy)", "BM_Session_RoundTrip_Guarded",
     "BM_Session_RoundTrip_Direct", 2.0),
    ("CreateSessionShared + release", "BM_Session_Shared_Guarded",
     "BM_Session_RoundTrip_Direct", None),
    ("Get narrow, 1000 keys", "BM_Cfg_GetNarrow", "BM_Cfg_GetNarrow_Floor", 1.5),
    ("Get wide, 1000 keys", "BM_Cfg_GetWide", "BM_Cfg_GetWide_Floor", 1.5),
    ("Insert narrow, existing key", "BM_Cfg_InsertNarrow", "BM_Cfg_InsertNarrow_Floor", None),
    ("Init (99 shells, probe off)", "BM_Mgr_Init/manual_time",
     "BM_Mgr_Init_Direct/manual_time", None),
    ("Manager create/Init/destroy cycle", "BM_Mgr_Cycle/manual_time",
     "BM_Mgr_Cycle_Direct/manual_time", None),
    ("Preload of 35 module libraries", "BM_Mgr_Preload/manual_time",
     "BM_Mgr_Preload_RawLoader/manual_time", 1.3),
]

PART_ROWS = [
    ("one log line (tessel stand-in, output off)", "BM_Part_LogLine"),
    ("vigilo stand-in AddResource+RemoveResource (recording off)", "BM_Part_VigiloPair"),
    ("OEM code page to wide, 22 characters (iconv)", "BM_Part_OemToWide"),
    ("weak_ptr lock + release", "BM_Part_WeakLock"),
    ("the module's own CreateSessionShared + release, direct", "BM_Part_SharedDirect"),
    ("processor report", "BM_Part_ProcessorReport"),
    ("thread start + join", "BM_Part_ThreadStartJoin"),
    ("35 loads + each module entry called once", "BM_Part_LoaderAndEntry/manual_time"),
    ("raw loader loop on a thread of its own", "BM_Part_LoaderOnThread/manual_time"),
]

COUNT_ROWS = [
    ("GetService, cached", "getservice", "getservice_floor", 1.5),
    ("Session round trip (Create+Destroy)", "session", "session_direct", 2.0),
    ("CreateSessionShared + release", "session_shared", "session_direct", None),
    ("Get narrow, 1000 keys", "cfg_narrow", "cfg_narrow_floor", 1.5),
    ("Get wide, 1000 keys", "cfg_wide", "cfg_wide_floor", 1.5),
    ("Preload of 35 module libraries", "preload", "preload_rawloader", 1.3),
]

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load_runs(path):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    by_name = {}
    for run in data.get("benchmarks", []):
        name = run.get("run_name", run["name"])
        kind = run.get("aggregate_name", "") if run.get("run_type") == "aggregate" else "run"
        by_name.setdefault(name, {})[kind] = run
    return data.get("context", {}), by_name


def pick(by_name, name):
    runs = by_name.get(name)
    if not runs:
        return None
    for kind in ("min", "median", "mean", "run"):
        if kind in runs:
            return runs[kind]
    return None


def value_ns(run, metric):
    if run is None or run.get("error_occurred"):
        return None
    scale = UNIT_NS.get(run.get("time_unit", "ns"), 1.0)
    if metric == "cpu":
        if "cpu_ns" in run:
            return float(run["cpu_ns"])
        return float(run["cpu_time"]) * scale
    return float(run["real_time"]) * scale


def fmt_time(ns):
    if ns is None:
        return "n/a"
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    if ns >= 1e3:
        return f"{ns / 1e3:.1f} us"
    return f"{ns:.1f} ns"


def fmt_count(n):
    if n is None:
        return "n/a"
    if n >= 1e6:
        return f"{n / 1e6:.2f} M"
    return f"{n:,.0f}"


def fmt_target(target, ratio):
    if target is None:
        return "-"
    if ratio is None:
        return f"<= {target:g}x"
    return f"<= {target:g}x ({'met' if ratio <= target else 'MISSED'})"


def table(title, rows):
    lines = [title, "", "| case | ours | baseline | ratio | target |",
             "|---|---:|---:|---:|---|"]
    lines += [f"| {' | '.join(row)} |" for row in rows]
    return "\n".join(lines)


def time_table(by_name, metric):
    rows = []
    for case, ours_name, base_name, target in TIME_ROWS:
        ours = value_ns(pick(by_name, ours_name), metric)
        base = value_ns(pick(by_name, base_name), metric)
        ratio = ours / base if ours is not None and base else None
        rows.append((case, fmt_time(ours), fmt_time(base),
                     "n/a" if ratio is None else f"{ratio:.2f}x", fmt_target(target, ratio)))
    what = ("processor time per operation" if metric == "cpu"
            else "elapsed time per operation")
    reps = max((int(r.get("repetitions", 1)) for runs in by_name.values()
                for r in runs.values()), default=1)
    how = f"least of {reps} repetitions" if reps > 1 else "one run each"
    return table(f"Times ({what}; {how})", rows)


def parts_table(by_name, metric):
    lines = ["Ingredients (no comparison; for the breakdown)", "",
             "| ingredient | time |", "|---|---:|"]
    for label, name in PART_ROWS:
        lines.append(f"| {label} | {fmt_time(value_ns(pick(by_name, name), metric))} |")
    return "\n".join(lines)


def count_table(path):
    counts = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if len(fields) == 2:
                counts[fields[0]] = float(fields[1])
    rows = []
    for case, ours_name, base_name, target in COUNT_ROWS:
        ours, base = counts.get(ours_name), counts.get(base_name)
        ratio = ours / base if ours is not None and base else None
        rows.append((case, fmt_count(ours), fmt_count(base),
                     "n/a" if ratio is None else f"{ratio:.2f}x", fmt_target(target, ratio)))
    return table("Instructions per operation (callgrind)", rows)


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    metric = "cpu"
    for a in argv[1:]:
        if a.startswith("--metric="):
            metric = a.split("=", 1)[1]
    if metric not in ("cpu", "wall") or not args:
        print(__doc__, file=sys.stderr)
        return 2
    context, by_name = load_runs(args[0])
    if "--times-only" in argv[1:]:
        print(time_table(by_name, metric))
        return 0
    print(f"Run: {context.get('date', '?')}, {context.get('num_cpus', '?')} CPUs at "
          f"{context.get('mhz_per_cpu', '?')} MHz, load average "
          f"{', '.join(f'{x:.2f}' for x in context.get('load_avg', [])) or '?'}")
    print()
    print(time_table(by_name, metric))
    print()
    if len(args) > 1:
        print(count_table(args[1]))
        print()
    print(parts_table(by_name, metric))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
