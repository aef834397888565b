#!/usr/bin/env python3
"""Prints the tables of ratios: every case of the benchmark run against its floor.

    ratio_table.py BENCH_JSON[,BENCH_JSON...] [--counts=FILE] [--heap=FILE]
                   [--log-file-run=JSON] [--metric=cpu|wall] [--stat=median|min]
                   [--times-only]

BENCH_JSON is servicemgr_bench's --benchmark_out (JSON), made with repetitions whose
order Google Benchmark interleaves, so that a case and its floor share the machine's
state; several files (runs of the program one after another) are pooled. Of all the
repetitions the median is used (--stat=min: the least, for throughput the most). A file
written with aggregates only gives its median. --counts names the output of
callgrind_counts.sh ("case instructions_per_op" lines), --heap that of servicemgr_heap
("case count before live after" lines). --log-file-run names a second run of the cases
that log, made with log output to a file. Tables are Markdown.

Metric "cpu" (the default) compares processor time: the benchmark's CPU time per
operation, or for the cases timed around a region (Init, cycle, first request, preload)
the processor time of the whole process inside the region, every thread included. "wall"
compares elapsed time. On a busy machine wall time also holds the time spent waiting for
a processor, so cpu is the steadier of the two; the instruction counts steadier still.
Throughput with several threads is always wall time: items of all threads per second.
Exits 0 whether targets are met or not: the tables say so.
"""
import json
import statistics
import sys

# (case, ours, floor, ours counted, floor counted, target ratio or None). Benchmark names
# are run names without aggregate suffix; counted names are callgrind_counts.sh's cases.
ROWS = [
    ("GetService, cached, 1 thread", "BM_GetService_Cached/real_time/threads:1",
     "BM_GetService_Cached_Floor/real_time/threads:1", "getservice", "getservice_floor", 1.3),
    ("Session round trip, example module", "BM_Session_RoundTrip/real_time/threads:1",
     "BM_Session_RoundTrip_Floor/real_time/threads:1", "session", "session_floor", 2.0),
    ("Shared session create and release, example module", "BM_Session_Shared",
     "BM_Session_Shared_Floor", "session_shared", "session_shared_floor", 2.5),
    ("Session round trip, test fake module", "BM_Session_FakeModule",
     "BM_Session_FakeModule_Floor", "session_fake", "session_fake_floor", None),
    ("Get narrow, 1000 keys", "BM_Cfg_GetNarrow", "BM_Cfg_GetNarrow_Floor", "cfg_narrow",
     "cfg_narrow_floor", 1.2),
    ("Get wide, 1000 keys", "BM_Cfg_GetWide", "BM_Cfg_GetWide_Floor", "cfg_wide",
     "cfg_wide_floor", 1.2),
    ("Insert narrow, existing key", "BM_Cfg_InsertNarrow", "BM_Cfg_InsertNarrow_Floor", None,
     None, None),
    ("Init, second manager of a process", "BM_Mgr_Init/manual_time",
     "BM_Mgr_Init_Floor/manual_time", "init", "init_floor", 2.0),
    ("Manager create/Init/destroy cycle", "BM_Mgr_Cycle/manual_time",
     "BM_Mgr_Cycle_Floor/manual_time", "cycle", "cycle_floor", None),
    ("First GetService, example module", "BM_Mgr_FirstGetService/manual_time",
     "BM_Mgr_FirstGetService_Floor/manual_time", "first_getservice", "first_getservice_floor",
     1.2),
    ("Trim and request cycle (ReleaseIdleServices, GetService)", "BM_Mgr_TrimCycle",
     "BM_Mgr_TrimCycle_Floor", "trim", "trim_floor", None),
    ("Preload of 35 module libraries (floor: the loader alone)", "BM_Mgr_Preload/manual_time",
     "BM_Mgr_Preload_RawLoader/manual_time", "preload", "preload_rawloader", None),
]

# One line per floor: what it does.
FLOOR_NOTES = [
    "GetService: an open power-of-two table of the 99 keys, probed with the caller's text "
    "where it lies, and the copy of the entry's `shared_ptr`",
    "session round trip: the module's CreateSession and DestroySession, one atomic count of "
    "the service's live sessions, and the resource monitor's AddResource/RemoveResource pair",
    "shared session: the same inside a `shared_ptr` whose deleter holds the floor that made "
    "the session (kept alive) and destroys it",
    "Get: an ordered-map lookup through a view of the caller's text (no copy), under the "
    "mutex the store must hold",
    "Insert: the key and value copied, narrow and wide, and emplaced under a mutex",
    "Init: the four processor lines from the kept report, the 99 map entries, the look-up "
    "of the probe switch and the hidden window (none on POSIX)",
    "the cycle: the same observable work written plainly (lines, bindings, monitor, Init's "
    "floor, tear-down lines and flushes)",
    "first GetService: the store look-up, the two load lines around the load, the entry "
    "resolved and registered, the entry called, the record's init and createService",
    "trim cycle: two passes over 99 entries, each under its mutex checked for an idle "
    "service, the idle one destroyed between its two lines, a flush per pass; then the "
    "table look-up, createService into a `shared_ptr` under the entry's mutex, and its copy",
    "preload: loading the 35 libraries and resolving their entry (the loader alone: the "
    "product also calls every entry, init and createService; no target)",
]

# (case, ours, floor, thread counts, target: (threads, least scaling over ours at 1 thread)).
THROUGHPUT_ROWS = [
    ("GetService, cached, one key", "BM_GetService_Cached", "BM_GetService_Cached_Floor",
     (1, 2, 4), (2, 1.3)),
    ("GetService, cached, different keys", "BM_GetService_DifferentKeys",
     "BM_GetService_DifferentKeys_Floor", (2, 4), (2, 1.6)),
    ("Session round trip, one service", "BM_Session_RoundTrip", "BM_Session_RoundTrip_Floor",
     (1, 2, 4), None),
    ("Session round trip, different services", "BM_Session_DifferentKeys",
     "BM_Session_DifferentKeys_Floor", (2, 4), None),
]
# The one-thread run a different-keys row scales from.
ONE_THREAD_OF = {
    "BM_GetService_DifferentKeys": "BM_GetService_Cached",
    "BM_GetService_DifferentKeys_Floor": "BM_GetService_Cached_Floor",
    "BM_Session_DifferentKeys": "BM_Session_RoundTrip",
    "BM_Session_DifferentKeys_Floor": "BM_Session_RoundTrip_Floor",
}

# Sessions held live on the service while the round trip is measured.
LIVE_COUNTS = (1, 1000, 100000)

LOG_FILE_ROWS = [
    ("Init, second manager of a process", "BM_Mgr_Init/manual_time",
     "BM_Mgr_Init_Floor/manual_time"),
    ("Manager create/Init/destroy cycle", "BM_Mgr_Cycle/manual_time",
     "BM_Mgr_Cycle_Floor/manual_time"),
    ("First GetService, example module", "BM_Mgr_FirstGetService/manual_time",
     "BM_Mgr_FirstGetService_Floor/manual_time"),
    ("Insert narrow, existing key", "BM_Cfg_InsertNarrow", "BM_Cfg_InsertNarrow_Floor"),
]

PART_ROWS = [
    ("one log line (tessel stand-in)", "BM_Part_LogLine"),
    ("vigilo stand-in AddResource+RemoveResource (recording, as a host's)",
     "BM_Part_VigiloPair"),
    ("the example module's own CreateSession + DestroySession, direct",
     "BM_Part_ModuleRoundTrip"),
    ("the example module's own CreateSessionShared + release, direct", "BM_Part_SharedDirect"),
    ("OEM code page to wide, 22 characters", "BM_Part_OemToWide"),
    ("weak_ptr lock + release", "BM_Part_WeakLock"),
    ("processor report, queried (the first Init of a process)",
     "BM_Part_ProcessorReportGathered"),
    ("processor report, kept (every later Init)", "BM_Part_ProcessorReportKept"),
    ("thread start + join", "BM_Part_ThreadStartJoin"),
    ("35 loads + each module entry called once", "BM_Part_LoaderAndEntry/manual_time"),
    ("raw loader loop on a thread of its own", "BM_Part_LoaderOnThread/manual_time"),
]

COUNT_PARTS = [
    ("the example module's own round trip", "module_round_trip"),
    ("the round trip with the resource monitor not recording", "session_monitor_off"),
    ("the resource monitor's AddResource + RemoveResource", "monitor_pair"),
]

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
STAT = {"stat": "median"}  # set from --stat


def load_runs(paths):
    """The repetitions of every run name, pooled over the JSON files (one per run of the
    benchmark program); files written with aggregates only give their medians."""
    context, by_name, medians = {}, {}, {}
    for path in paths.split(","):
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        context = context or data.get("context", {})
        for run in data.get("benchmarks", []):
            name = run.get("run_name", run["name"])
            if run.get("run_type") != "aggregate":
                by_name.setdefault(name, []).append(run)
            elif run.get("aggregate_name") == "median":
                medians.setdefault(name, []).append(run)
    for name, runs in medians.items():
        by_name.setdefault(name, runs)
    return context, by_name


def statistic(values, best):
    """The median of the values, or with --stat=min the best (best: min or max)."""
    if not values:
        return None
    if STAT["stat"] == "min":
        return best(values)
    return statistics.median(values)


def one_value_ns(run, metric):
    scale = UNIT_NS.get(run.get("time_unit", "ns"), 1.0)
    if metric == "cpu":
        if "cpu_ns" in run:
            return float(run["cpu_ns"])
        return float(run["cpu_time"]) * scale
    return float(run["real_time"]) * scale


def value_ns(by_name, name, metric):
    runs = [r for r in by_name.get(name, []) if not r.get("error_occurred")]
    return statistic([one_value_ns(r, metric) for r in runs], min)


def throughput(by_name, name, threads):
    """Operations per second of all threads together."""
    runs = by_name.get(f"{name}/real_time/threads:{threads}", [])
    return statistic([float(r["items_per_second"]) for r in runs
                      if not r.get("error_occurred") and "items_per_second" in r], max)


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
        return "-"
    if n >= 1e6:
        return f"{n / 1e6:.2f} M"
    return f"{n:,.0f}"


def fmt_bytes(n):
    if abs(n) >= 1 << 20:
        return f"{n / (1 << 20):.1f} MB"
    if abs(n) >= 1 << 10:
        return f"{n / (1 << 10):.1f} KB"
    return f"{n:.0f} B"


def fmt_rate(per_second):
    return "n/a" if per_second is None else f"{per_second / 1e6:.1f} M/s"


def fmt_ratio(ratio):
    return "-" if ratio is None else f"{ratio:.2f}x"


def met(target, ratio, at_least=False):
    if ratio is None:
        return None
    return ratio >= target if at_least else ratio <= target


def fmt_target(target, ratio, at_least=False):
    if target is None:
        return "-"
    sign = ">=" if at_least else "<="
    ok = met(target, ratio, at_least)
    if ok is None:
        return f"{sign} {target:g}x"
    return f"{sign} {target:g}x ({'met' if ok else 'MISSED'})"


def fmt_targets(target, time_ratio, count_ratio):
    """The target, and whether the time and the instruction ratio meet it."""
    if target is None:
        return "-"
    verdicts = []
    for what, ratio in (("time", time_ratio), ("instructions", count_ratio)):
        ok = met(target, ratio)
        if ok is not None:
            verdicts.append((what, ok))
    if verdicts and all(ok for _, ok in verdicts):
        return f"<= {target:g}x (met)"
    if verdicts and not any(ok for _, ok in verdicts):
        return f"<= {target:g}x (MISSED)"
    return f"<= {target:g}x (" + ", ".join(
        f"{what} {'met' if ok else 'MISSED'}" for what, ok in verdicts) + ")"


def ratio_of(ours, base):
    return ours / base if ours is not None and base else None


def table(title, header, rows):
    lines = [title, "", "| " + " | ".join(header) + " |",
             "|---|" + "---:|" * (len(header) - 2) + "---|"]
    lines += [f"| {' | '.join(row)} |" for row in rows]
    return "\n".join(lines)


def how_taken(by_name, best_word="least"):
    samples = max((len(runs) for runs in by_name.values()), default=0)
    if samples <= 1:
        return "one run each"
    if STAT["stat"] == "median":
        return f"median of {samples} interleaved repetitions"
    return f"{best_word} of {samples} interleaved repetitions"


def read_counts(path):
    counts = {}
    if path:
        with open(path, encoding="utf-8") as f:
            for line in f:
                fields = line.split()
                if len(fields) == 2:
                    counts[fields[0]] = float(fields[1])
    return counts


def main_table(by_name, metric, counts):
    out = []
    for case, ours_name, base_name, ours_count, base_count, target in ROWS:
        ours = value_ns(by_name, ours_name, metric)
        base = value_ns(by_name, base_name, metric)
        time_ratio = ratio_of(ours, base)
        ours_n = counts.get(ours_count) if ours_count else None
        base_n = counts.get(base_count) if base_count else None
        count_ratio = ratio_of(ours_n, base_n)
        out.append((case, fmt_time(ours), fmt_time(base), fmt_ratio(time_ratio),
                    fmt_count(ours_n), fmt_count(base_n), fmt_ratio(count_ratio),
                    fmt_targets(target, time_ratio, count_ratio)))
    what = "processor time" if metric == "cpu" else "elapsed time"
    return table(f"Per operation ({what}, {how_taken(by_name)}; instructions: callgrind)",
                 ("case", "ours", "floor", "time ratio", "instructions", "floor instructions",
                  "instructions ratio", "target"), out)


def time_table(by_name, metric, rows, title):
    out = []
    for case, ours_name, base_name in rows:
        ours = value_ns(by_name, ours_name, metric)
        base = value_ns(by_name, base_name, metric)
        out.append((case, fmt_time(ours), fmt_time(base), fmt_ratio(ratio_of(ours, base))))
    return table(title, ("case", "ours", "floor", "ratio"), out)


def live_table(by_name, metric, counts):
    out = []
    ours_one = value_ns(by_name, f"BM_Session_Live/{LIVE_COUNTS[0]}", metric)
    count_one = counts.get(f"session_live_{LIVE_COUNTS[0]}")
    for live in LIVE_COUNTS:
        ours = value_ns(by_name, f"BM_Session_Live/{live}", metric)
        base = value_ns(by_name, f"BM_Session_Live_Floor/{live}", metric)
        ours_n = counts.get(f"session_live_{live}")
        base_n = counts.get(f"session_live_{live}_floor")
        out.append((f"{live:,}", fmt_time(ours), fmt_time(base), fmt_ratio(ratio_of(ours, base)),
                    fmt_ratio(ratio_of(ours, ours_one)), fmt_count(ours_n), fmt_count(base_n),
                    fmt_ratio(ratio_of(ours_n, base_n)), fmt_ratio(ratio_of(ours_n, count_one))))
    return table(f"Session round trip with other sessions live on the same service "
                 f"({how_taken(by_name)})",
                 ("other live sessions", "ours", "floor", "time ratio", "ours vs 1",
                  "instructions", "floor instructions", "instructions ratio", "ours vs 1"), out)


def heap_table(path):
    rows = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if len(fields) == 5:
                rows[fields[0]] = (int(fields[1]),) + tuple(int(x) for x in fields[2:])
    out = []
    for label, case in (("sessions made, held, all destroyed", "ledger"),
                        ("trim and request cycles", "trim")):
        for who, name in (("ours", case), ("floor", f"{case}_floor")):
            if name not in rows:
                continue
            count, before, live, after = rows[name]
            kept = after - before
            out.append((f"{label} ({who})", f"{count:,}", fmt_bytes(live - before),
                        fmt_bytes(kept), f"{kept / count:.1f} B"))
    return table("Heap kept (glibc mallinfo2: bytes allocated, mmapped blocks included)",
                 ("case", "count", "while live / after the first", "kept after all",
                  "kept per operation"), out)


def throughput_table(by_name):
    out = []
    for case, ours_name, base_name, thread_counts, target in THROUGHPUT_ROWS:
        ours_one = throughput(by_name, ONE_THREAD_OF.get(ours_name, ours_name), 1)
        base_one = throughput(by_name, ONE_THREAD_OF.get(base_name, base_name), 1)
        for threads in thread_counts:
            ours = throughput(by_name, ours_name, threads)
            base = throughput(by_name, base_name, threads)
            scaling = ratio_of(ours, ours_one)
            base_scaling = ratio_of(base, base_one)
            row_target = target[1] if target and target[0] == threads else None
            out.append((case, str(threads), fmt_rate(ours), fmt_rate(base),
                        fmt_ratio(ratio_of(base, ours)), fmt_ratio(scaling),
                        fmt_ratio(base_scaling), fmt_target(row_target, scaling, True)))
    return table(f"Throughput, all threads together (elapsed time; "
                 f"{how_taken(by_name, 'best')})",
                 ("case", "threads", "ours", "floor", "floor/ours", "ours vs 1 thread",
                  "floor vs 1 thread", "target"), out)


def parts_table(by_name, metric, counts):
    lines = ["Ingredients (no comparison; for the breakdown)", "",
             "| ingredient | time |", "|---|---:|"]
    for label, name in PART_ROWS:
        lines.append(f"| {label} | {fmt_time(value_ns(by_name, name, metric))} |")
    for label, name in COUNT_PARTS:
        if name in counts:
            lines.append(f"| {label} (instructions) | {fmt_count(counts[name])} |")
    return "\n".join(lines)


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    options = dict(a[2:].split("=", 1) for a in argv[1:] if a.startswith("--") and "=" in a)
    metric = options.get("metric", "cpu")
    STAT["stat"] = options.get("stat", "median")
    if metric not in ("cpu", "wall") or STAT["stat"] not in ("median", "min") or len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    context, by_name = load_runs(args[0])
    counts = read_counts(options.get("counts"))
    if "--times-only" in argv[1:]:
        what = "processor time" if metric == "cpu" else "elapsed time"
        print(time_table(by_name, metric, [row[:3] for row in ROWS],
                         f"Per operation ({what}, {how_taken(by_name)})"))
        return 0
    print(f"Run: {context.get('date', '?')}, {context.get('num_cpus', '?')} CPUs at "
          f"{context.get('mhz_per_cpu', '?')} MHz, load average "
          f"{', '.join(f'{x:.2f}' for x in context.get('load_avg', [])) or '?'}")
    print()
    print(main_table(by_name, metric, counts))
    print()
    print("Floors:")
    print()
    print("\n".join(f"- {note};" for note in FLOOR_NOTES[:-1]) + f"\n- {FLOOR_NOTES[-1]}.")
    print()
    print(live_table(by_name, metric, counts))
    print()
    if "heap" in options:
        print(heap_table(options["heap"]))
        print()
    print(throughput_table(by_name))
    print()
    if "log-file-run" in options:
        _, logged = load_runs(options["log-file-run"])
        print(time_table(logged, metric, LOG_FILE_ROWS,
                         "With log output to a file (processor time per operation, "
                         f"{how_taken(logged)})"))
        print()
    print(parts_table(by_name, metric, counts))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
