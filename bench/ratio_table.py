#!/usr/bin/env python3
"""Prints the tables of ratios: every case of the benchmark run against its floor.

    ratio_table.py BENCH_JSON [--counts=FILE] [--log-file-run=JSON] [--metric=cpu|wall]
                   [--times-only]

BENCH_JSON is servicemgr_bench's --benchmark_out (JSON). With repetitions the least
("min") of them is used, the repetition that other work on the machine disturbed least
(for throughput the most, "max"); else the median, the mean or the single run. --counts
names the output of callgrind_counts.sh ("case instructions_per_op" lines). --log-file-run
names a second run of the cases that log, made with log output to a file. Tables are
Markdown.

Metric "cpu" (the default) compares processor time: the benchmark's CPU time per
operation, or for the cases timed around a region (Init, cycle, first request, preload)
the processor time of the whole process inside the region, every thread included. "wall"
compares elapsed time. On a busy machine wall time also holds the time spent waiting for
a processor, so cpu is the steadier of the two; the instruction counts steadier still.
Throughput with several threads is always wall time: items of all threads per second.
Exits 0 whether targets are met or not: the tables say so.
"""
import json
import sys

# (case, ours, floor, target ratio or None). Names are run names without aggregate suffix.
TIME_ROWS = [
    ("GetService, cached, 1 thread", "BM_GetService_Cached/real_time/threads:1",
     "BM_GetService_Cached_Floor/real_time/threads:1", 1.3),
    ("Session round trip, example module", "BM_Session_RoundTrip/real_time/threads:1",
     "BM_Session_RoundTrip_Direct/real_time/threads:1", 2.0),
    ("Shared session create and release, example module", "BM_Session_Shared",
     "BM_Session_RoundTrip_Direct/real_time/threads:1", 2.5),
    ("Session round trip, test fake module", "BM_Session_FakeModule",
     "BM_Session_FakeModule_Direct", None),
    ("Get narrow, 1000 keys", "BM_Cfg_GetNarrow", "BM_Cfg_GetNarrow_Floor", 1.2),
    ("Get wide, 1000 keys", "BM_Cfg_GetWide", "BM_Cfg_GetWide_Floor", 1.2),
    ("Insert narrow, existing key", "BM_Cfg_InsertNarrow", "BM_Cfg_InsertNarrow_Floor", None),
    ("Init, second manager of a process", "BM_Mgr_Init/manual_time",
     "BM_Mgr_Init_Entries/manual_time", 2.0),
    ("Manager create/Init/destroy cycle", "BM_Mgr_Cycle/manual_time",
     "BM_Mgr_Cycle_Direct/manual_time", None),
    ("First GetService, example module", "BM_Mgr_FirstGetService/manual_time",
     "BM_Mgr_FirstGetService_RawLoader/manual_time", 1.2),
    ("Preload of 35 module libraries", "BM_Mgr_Preload/manual_time",
     "BM_Mgr_Preload_RawLoader/manual_time", None),
]

FLOOR_NOTES = [
    "GetService: an unlocked hash lookup of the caller's text plus a `shared_ptr` copy",
    "sessions: direct virtual calls on the module's raw service",
    "Get: an ordered-map lookup through a view of the caller's text (no copy), under a mutex",
    "Init: its 99 map entries built by plain code",
    "the cycle: the same observable work written plainly",
    "first GetService and preload: loading the libraries and resolving their entry",
]

# (case, ours, floor, thread counts, target: (threads, least scaling over ours at 1 thread)).
THROUGHPUT_ROWS = [
    ("GetService, cached, one key", "BM_GetService_Cached", "BM_GetService_Cached_Floor",
     (1, 2, 4), (2, 1.3)),
    ("GetService, cached, different keys", "BM_GetService_DifferentKeys",
     "BM_GetService_DifferentKeys_Floor", (2, 4), (2, 1.6)),
    ("Session round trip, one service", "BM_Session_RoundTrip", "BM_Session_RoundTrip_Direct",
     (1, 2, 4), None),
    ("Session round trip, different services", "BM_Session_DifferentKeys",
     "BM_Session_DifferentKeys_Direct", (2, 4), None),
]
# The one-thread run a different-keys row scales from.
ONE_THREAD_OF = {
    "BM_GetService_DifferentKeys": "BM_GetService_Cached",
    "BM_GetService_DifferentKeys_Floor": "BM_GetService_Cached_Floor",
    "BM_Session_DifferentKeys": "BM_Session_RoundTrip",
    "BM_Session_DifferentKeys_Direct": "BM_Session_RoundTrip_Direct",
}

LOG_FILE_ROWS = [
    ("Init, second manager of a process", "BM_Mgr_Init/manual_time",
     "BM_Mgr_Init_Entries/manual_time"),
    ("Manager create/Init/destroy cycle", "BM_Mgr_Cycle/manual_time",
     "BM_Mgr_Cycle_Direct/manual_time"),
    ("First GetService, example module", "BM_Mgr_FirstGetService/manual_time",
     "BM_Mgr_FirstGetService_RawLoader/manual_time"),
    ("Preload of 35 module libraries", "BM_Mgr_Preload/manual_time",
     "BM_Mgr_Preload_RawLoader/manual_time"),
    ("Insert narrow, existing key", "BM_Cfg_InsertNarrow", "BM_Cfg_InsertNarrow_Floor"),
]

PART_ROWS = [
    ("one log line (tessel stand-in)", "BM_Part_LogLine"),
    ("vigilo stand-in AddResource+RemoveResource (recording, as a host's)",
     "BM_Part_VigiloPair"),
    ("OEM code page to wide, 22 characters", "BM_Part_OemToWide"),
    ("weak_ptr lock + release", "BM_Part_WeakLock"),
    ("the example module's own CreateSessionShared + release, direct", "BM_Part_SharedDirect"),
    ("processor report, queried (the first Init of a process)",
     "BM_Part_ProcessorReportGathered"),
    ("processor report, kept (every later Init)", "BM_Part_ProcessorReportKept"),
    ("thread start + join", "BM_Part_ThreadStartJoin"),
    ("35 loads + each module entry called once", "BM_Part_LoaderAndEntry/manual_time"),
    ("raw loader loop on a thread of its own", "BM_Part_LoaderOnThread/manual_time"),
]

COUNT_ROWS = [
    ("GetService, cached", "getservice", "getservice_floor", 1.3),
    ("Session round trip, example module", "session", "session_direct", 2.0),
    ("Shared session create and release, example module", "session_shared", "session_direct",
     2.5),
    ("Session round trip, test fake module", "session_fake", "session_fake_direct", None),
    ("- the same with the resource monitor not recording", "session_monitor_off",
     "session_direct", None),
    ("- the resource monitor's AddResource + RemoveResource alone", "monitor_pair", None, None),
    ("Get narrow, 1000 keys", "cfg_narrow", "cfg_narrow_floor", 1.2),
    ("Get wide, 1000 keys", "cfg_wide", "cfg_wide_floor", 1.2),
    ("Init, second manager of a process", "init", "init_entries", 2.0),
    ("First GetService, example module", "first_getservice", "first_getservice_rawloader", 1.2),
    ("Preload of 35 module libraries", "preload", "preload_rawloader", None),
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


def pick(by_name, name, order=("min", "median", "mean", "run")):
    runs = by_name.get(name)
    if not runs:
        return None
    for kind in order:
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


def throughput(by_name, name, threads):
    """Operations per second of all threads together, the best repetition."""
    run = pick(by_name, f"{name}/real_time/threads:{threads}", ("max", "median", "mean", "run"))
    if run is None or run.get("error_occurred") or "items_per_second" not in run:
        return None
    return float(run["items_per_second"])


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


def fmt_rate(per_second):
    return "n/a" if per_second is None else f"{per_second / 1e6:.1f} M/s"


def fmt_ratio(ratio):
    return "n/a" if ratio is None else f"{ratio:.2f}x"


def fmt_target(target, ratio, at_least=False):
    if target is None:
        return "-"
    sign = ">=" if at_least else "<="
    if ratio is None:
        return f"{sign} {target:g}x"
    met = ratio >= target if at_least else ratio <= target
    return f"{sign} {target:g}x ({'met' if met else 'MISSED'})"


def ratio_of(ours, base):
    return ours / base if ours is not None and base else None


def table(title, header, rows):
    lines = [title, "", "| " + " | ".join(header) + " |",
             "|---|" + "---:|" * (len(header) - 2) + "---|"]
    lines += [f"| {' | '.join(row)} |" for row in rows]
    return "\n".join(lines)


def repetitions(by_name):
    return max((int(r.get("repetitions", 1)) for runs in by_name.values()
                for r in runs.values()), default=1)


def time_table(by_name, metric, rows=TIME_ROWS, title=None):
    out = []
    for row in rows:
        case, ours_name, base_name = row[:3]
        target = row[3] if len(row) > 3 else None
        ours = value_ns(pick(by_name, ours_name), metric)
        base = value_ns(pick(by_name, base_name), metric)
        ratio = ratio_of(ours, base)
        out.append((case, fmt_time(ours), fmt_time(base), fmt_ratio(ratio),
                    fmt_target(target, ratio)))
    if title is None:
        what = ("processor time per operation" if metric == "cpu"
                else "elapsed time per operation")
        reps = repetitions(by_name)
        how = f"least of {reps} repetitions" if reps > 1 else "one run each"
        title = f"Times ({what}; {how})"
    return table(title, ("case", "ours", "floor", "ratio", "target"), out)


def throughput_table(by_name):
    out = []
    for case, ours_name, base_name, counts, target in THROUGHPUT_ROWS:
        ours_one = throughput(by_name, ONE_THREAD_OF.get(ours_name, ours_name), 1)
        base_one = throughput(by_name, ONE_THREAD_OF.get(base_name, base_name), 1)
        for threads in counts:
            ours = throughput(by_name, ours_name, threads)
            base = throughput(by_name, base_name, threads)
            scaling = ratio_of(ours, ours_one)
            base_scaling = ratio_of(base, base_one)
            row_target = target[1] if target and target[0] == threads else None
            out.append((case, str(threads), fmt_rate(ours), fmt_rate(base),
                        fmt_ratio(ratio_of(base, ours)), fmt_ratio(scaling),
                        fmt_ratio(base_scaling), fmt_target(row_target, scaling, True)))
    reps = repetitions(by_name)
    how = f"best of {reps} repetitions" if reps > 1 else "one run each"
    return table(f"Throughput, all threads together (elapsed time; {how})",
                 ("case", "threads", "ours", "floor", "floor/ours", "ours vs 1 thread",
                  "floor vs 1 thread", "target"), out)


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
    out = []
    for case, ours_name, base_name, target in COUNT_ROWS:
        ours, base = counts.get(ours_name), counts.get(base_name)
        ratio = ratio_of(ours, base)
        if base_name is None:  # an ingredient: no floor
            out.append((case, fmt_count(ours), "-", "-", "-"))
            continue
        out.append((case, fmt_count(ours), fmt_count(base), fmt_ratio(ratio),
                    fmt_target(target, ratio)))
    return table("Instructions per operation (callgrind)",
                 ("case", "ours", "floor", "ratio", "target"), out)


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    options = dict(a[2:].split("=", 1) for a in argv[1:] if a.startswith("--") and "=" in a)
    metric = options.get("metric", "cpu")
    if metric not in ("cpu", "wall") or len(args) != 1:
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
    print("Floors: " + "; ".join(FLOOR_NOTES) + ".")
    print()
    print(throughput_table(by_name))
    print()
    if "counts" in options:
        print(count_table(options["counts"]))
        print()
    if "log-file-run" in options:
        _, logged = load_runs(options["log-file-run"])
        print(time_table(logged, metric, LOG_FILE_ROWS,
                         "With log output to a file (processor time per operation)"))
        print()
    print(parts_table(by_name, metric))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
