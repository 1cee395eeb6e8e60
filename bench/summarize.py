#!/usr/bin/env python3
"""Prints every benchmark figure of a scripts/bench run next to its peer or
limit, with the ratio and whether the target is met, and draws the end-to-end
speed-up against thread count as an SVG.

    summarize.py RESULTS_DIR [--plot FILE.svg] [--markdown]

RESULTS_DIR holds the Google Benchmark JSON files (--benchmark_out) of one run.
"""
import glob
import json
import os
import sys

# (name prefix, row label, ours counter, reference counter, ratio counter,
#  comparison, target value, unit). A ratio is met when it compares with the
# target as given ("<=" or ">="); a rule without a comparison has no target
# and shows a figure that explains another.
RULES = [
    ("BM_ThreadPoolVersusAsio/tasks:10000/work_us:100/workers:8", "pool tasks/s vs asio", "ours_tasks_per_s", "peer_tasks_per_s", "ratio", ">=", 0.9, "tasks/s"),
    ("BM_ThreadPoolVersusAsio/tasks:10000/work_us:100/workers:1", "pool tasks/s vs two hand-offs per task", "ours_tasks_per_s", "hand_off_tasks_per_s", "hand_off_ratio", ">=", 0.9, "tasks/s"),
    ("BM_ThreadPoolVersusAsio/tasks:10000/work_us:100/workers:2", "pool tasks/s vs two hand-offs per task", "ours_tasks_per_s", "hand_off_tasks_per_s", "hand_off_ratio", ">=", 0.9, "tasks/s"),
    ("BM_ThreadPoolVersusAsio/tasks:10000/work_us:100/workers:1", "pool tasks/s vs asio", "ours_tasks_per_s", "peer_tasks_per_s", "ratio", None, None, "tasks/s"),
    ("BM_ThreadPoolVersusAsio/tasks:10000/work_us:100/workers:2", "pool tasks/s vs asio", "ours_tasks_per_s", "peer_tasks_per_s", "ratio", None, None, "tasks/s"),
    ("BM_ThreadPoolVersusAsio/tasks:100000/work_us:0", "pool tasks/s vs asio, empty tasks", "ours_tasks_per_s", "peer_tasks_per_s", "ratio", None, None, "tasks/s"),
    ("BM_PriorityBehindQueue", "urgent task behind 10 000 queued: start vs one task", "ours_start_us", "task_us", "ratio", "<=", 1.0, "us"),
    ("BM_PriorityBehindQueue", "the same in asio (FIFO) vs one task", "peer_start_us", "task_us", "peer_ratio", None, None, "us"),
    ("BM_UIResponsiveness", "longest call back vs 0.1 s + longest step", "longest_callback_ms", "callback_limit_ms", "callback_ratio", "<=", 1.0, "ms"),
    ("BM_UIResponsiveness", "p99 UI step vs 1 ms", "p99_step_us", "step_limit_us", "step_ratio", "<=", 1.0, "us"),
    ("BM_UIAtScale", "p99 UI step at 32 000 compounds vs 1 ms", "p99_step_us", "step_limit_us", "step_ratio", "<=", 1.0, "us"),
    ("BM_UIAtScale", "longest handle creation vs 5 ms", "longest_handle_ms", "call_limit_ms", "handle_ratio", "<=", 1.0, "ms"),
    ("BM_UIAtScale", "longest binarization request vs 5 ms", "longest_request_ms", "call_limit_ms", "request_ratio", "<=", 1.0, "ms"),
    ("BM_UIAtScale", "longest delivery vs 5 ms", "longest_delivery_ms", "call_limit_ms", "delivery_ratio", "<=", 1.0, "ms"),
    ("BM_StampVersusRawMd5", "stamp vs raw MD5", "ours_us", "limit_us", "ratio", "<=", 1.5, "us"),
    ("BM_StampsAfterOneEdit", "stamps one edit made stale vs raw MD5", "ours_us", "limit_us", "ratio", "<=", 1.5, "us"),
    ("BM_TrackedStampsAfterOneEdit", "tracked stamps after one edit vs raw MD5", "ours_us", "limit_us", "ratio", "<=", 1.5, "us"),
    ("BM_LoadVersusPlainRead", "LoadFromCache vs plain read", "ours_us", "limit_us", "ratio", "<=", 1.5, "us"),
    ("BM_SaveVersusPlainWrite", "cache save vs write + rename", "ours_us", "limit_us", "ratio", "<=", 2.0, "us"),
    ("BM_LoadEventsOffVersusOn", "cache hit, step reports off vs on", "ours_us", "peer_us", "ratio", "<=", 1.0, "us"),
    ("BM_TimedStepWithoutSink", "step report without a sink vs pointer read", "ours_ns", "peer_ns", "ratio", "<=", 1.5, "ns"),
    ("BM_PruneVersusUnlink", "prune of 50 000 files vs one unlink each", "ours_ms", "peer_ms", "ratio", "<=", 2.0, "ms"),
    ("BM_CacheStats", "velmora cache stats of 50 000 files vs 50 ms", "ours_ms", "limit_ms", "ratio", "<=", 1.0, "ms"),
    ("BM_Cold", "cold speed-up vs 0.8 x threads", "speedup", "speedup_target", "ratio", ">=", 1.0, "x"),
    ("BM_Cold", "cold peak RSS vs library + results", "peak_mb", "held_mb", "memory_ratio", "<", 2.0, "MB"),
    ("BM_Warm", "warm speed-up vs cold/1 (target 20x)", "speedup", None, "ratio", ">=", 1.0, "x"),
    ("BM_Warm", "warm peak RSS vs library + results", "peak_mb", "held_mb", "memory_ratio", "<", 2.0, "MB"),
    ("BM_Direct", "machinery (cold/1) vs direct compile", "ours_s", "peer_s", "ratio", "<", 1.1, "s"),
    ("BM_ScaleWarm", "warm vs I/O floor (library + cache files read once)", "ours_s", "floor_s", "ratio", "<=", 2.0, "s"),
    ("BM_ScaleCold", "cold speed-up vs 0.8 x threads", "speedup", "speedup_target", "ratio", ">=", 1.0, "x"),
    ("BM_ScaleCold", "cold peak RSS vs library + results", "peak_mb", "held_mb", "memory_ratio", "<=", 1.5, "MB"),
    ("BM_ScaleWarm", "warm peak RSS vs library + results", "peak_mb", "held_mb", "memory_ratio", "<=", 1.5, "MB"),
    ("BM_ScaleDirect", "machinery (cold/1) vs direct compile", "ours_s", "peer_s", "ratio", "<=", 1.1, "s"),
    ("BM_LongCompound", "one compound: cost per node vs at 100 000 nodes", "per_node_us", "limit_per_node_us", "ratio", "<=", 1.5, "us"),
    ("BM_TrackingMemory", "bytes per handle vs 1 KB", "bytes_per_handle", "handle_limit_bytes", "handle_ratio", "<", 1.0, "B"),
    ("BM_TrackingMemory", "bytes per tracked asset vs 4 KB", "bytes_per_tracked_asset", "asset_limit_bytes", "asset_ratio", "<", 1.0, "B"),
    ("BM_IncrementalVersusCold", "edit of 1% vs cold binarize of them", "ours_ms", "peer_ms", "ratio", "<=", 1.2, "ms"),
    ("BM_RemoteWarm", "warm from Redis vs hiredis pipeline of the keys", "ours_ms", "pipeline_ms", "pipeline_ratio", "<=", 1.5, "ms"),
    ("BM_RemoteWarm", "warm from Redis vs warm from the cache folder", "ours_ms", "local_ms", "local_ratio", "<=", 2.0, "ms"),
]


def met(ratio, comparison, target):
    return {"<=": ratio <= target, "<": ratio < target, ">=": ratio >= target}[comparison]


def number(value):
    if value is None:
        return "-"
    if abs(value) >= 1e5:
        return "%.3g" % value
    if abs(value) >= 100:
        return "%.0f" % value
    return "%.3g" % value


def load(results):
    runs = []
    for path in sorted(glob.glob(os.path.join(results, "*.json"))):
        with open(path) as handle:
            document = json.load(handle)
        runs.extend(b for b in document.get("benchmarks", []) if b.get("run_type") != "aggregate")
        context = document.get("context", {})
    return runs, context


def rows(runs):
    table = []
    for prefix, label, ours, reference, ratio, comparison, target, unit in RULES:
        for run in runs:
            name = run["name"]
            if not name.startswith(prefix + "/") and name != prefix:
                continue
            if ratio not in run:
                continue
            # The stamp's target starts at 1 000 items; smaller closures are shown only.
            informative = prefix == "BM_StampVersusRawMd5" and "closure_items:10/" in name
            value = run[ratio]
            table.append({
                "case": name.split("/iterations")[0].split("/manual_time")[0],
                "what": label,
                "ours": run.get(ours),
                "reference": run.get(reference) if reference else None,
                "unit": unit,
                "ratio": value,
                "target": "%s %g" % (comparison, target) if comparison else "(explains)",
                "met": "(n/a)" if informative or not comparison
                       else ("yes" if met(value, comparison, target) else "NO"),
            })
    table.extend(explaining_rows(runs))
    return table


def find(runs, prefix):
    return next((r for r in runs if r["name"].startswith(prefix)), None)


def explaining_rows(runs):
    """Figures with no target of their own that explain a missed one."""
    extra = []
    floor = find(runs, "BM_HandOffFloor/work_us:0/")
    pool = find(runs, "BM_ThreadPoolVersusAsio/tasks:100000/work_us:0/workers:1/")
    if floor and pool:
        extra.append({"case": "BM_HandOffFloor", "what": "pool (1 worker, empty) vs hand-off floor",
                      "ours": pool["ours_tasks_per_s"], "reference": floor["round_trips_per_s"],
                      "unit": "1/s", "ratio": pool["ours_tasks_per_s"] / floor["round_trips_per_s"],
                      "target": "(explains)", "met": "(n/a)"})
    # The round trip between threads that sleep through 100 us of the other's
    # work, as a worker and the UI thread do.
    duty = find(runs, "BM_HandOffFloor/work_us:100/")
    for workers in (1, 2):
        pool = find(runs, "BM_ThreadPoolVersusAsio/tasks:10000/work_us:100/workers:%d/" % workers)
        if duty and pool:
            allowed = workers / (100e-6 + duty["round_trip_us"] * 1e-6)
            extra.append({"case": "BM_HandOffFloor/work_us:100", "what": "pool (%d, 100 us) vs two hand-offs between sleeping threads" % workers,
                          "ours": pool["ours_tasks_per_s"], "reference": allowed, "unit": "tasks/s",
                          "ratio": pool["ours_tasks_per_s"] / allowed, "target": "(explains)", "met": "(n/a)"})
    cold = find(runs, "BM_Cold/threads:1/")
    direct = find(runs, "BM_Direct")
    if cold and direct and "results_mb" in cold:
        reference = direct["peak_mb"] + cold["results_mb"]
        extra.append({"case": "BM_Cold/threads:1", "what": "peak RSS vs direct compile's peak + results",
                      "ours": cold["peak_mb"], "reference": reference, "unit": "MB",
                      "ratio": cold["peak_mb"] / reference, "target": "(explains)", "met": "(n/a)"})
    return extra


def print_table(table, markdown):
    header = ["case", "what", "ours", "peer/limit", "unit", "ratio", "target", "met"]
    lines = [[r["case"], r["what"], number(r["ours"]), number(r["reference"]), r["unit"],
              "%.3g" % r["ratio"], r["target"], r["met"]] for r in table]
    if markdown:
        print("| " + " | ".join(header) + " |")
        print("|" + "---|" * len(header))
        for line in lines:
            print("| " + " | ".join(line) + " |")
        return
    widths = [max(len(h), *(len(l[i]) for l in lines)) if lines else len(h) for i, h in enumerate(header)]
    print("  ".join(h.ljust(w) for h, w in zip(header, widths)))
    for line in lines:
        print("  ".join(c.ljust(w) for c, w in zip(line, widths)))


def plot(runs, path):
    points = sorted((int(r["threads"]), r["speedup"]) for r in runs
                    if r["name"].startswith("BM_Cold") and "speedup" in r)
    if not points:
        return
    width, height, margin = 560, 380, 60
    top = max(max(t for t, _ in points), max(s for _, s in points), 1)
    def x(v):
        return margin + (width - 2 * margin) * v / top
    def y(v):
        return height - margin - (height - 2 * margin) * v / top
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif" font-size="12">' % (width, height),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="%d" y="24" font-size="15">velmora binarize, cold: speed-up against 1 thread</text>' % margin]
    for tick in range(0, int(top) + 1):
        out.append('<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="#ddd"/>' % (x(0), y(tick), x(top), y(tick)))
        out.append('<text x="%.1f" y="%.1f" text-anchor="end">%d</text>' % (x(0) - 6, y(tick) + 4, tick))
        out.append('<text x="%.1f" y="%.1f" text-anchor="middle">%d</text>' % (x(tick), y(0) + 18, tick))
    out.append('<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="black"/>' % (x(0), y(0), x(top), y(0)))
    out.append('<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="black"/>' % (x(0), y(0), x(0), y(top)))
    out.append('<text x="%.1f" y="%d" text-anchor="middle">worker threads (-j)</text>' % (x(top / 2), height - 16))
    out.append('<text x="16" y="%.1f" transform="rotate(-90 16 %.1f)" text-anchor="middle">speed-up</text>' % (y(top / 2), y(top / 2)))
    out.append('<polyline fill="none" stroke="#999" stroke-dasharray="4 4" points="%s"/>' % " ".join("%.1f,%.1f" % (x(t), y(t)) for t in (0, top)))
    out.append('<polyline fill="none" stroke="#e08000" stroke-dasharray="8 3" points="%s"/>' % " ".join("%.1f,%.1f" % (x(t), y(0.8 * t)) for t, _ in points))
    out.append('<polyline fill="none" stroke="#1060c0" stroke-width="2.5" points="%s"/>' % " ".join("%.1f,%.1f" % (x(t), y(s)) for t, s in points))
    for t, s in points:
        out.append('<circle cx="%.1f" cy="%.1f" r="4" fill="#1060c0"/>' % (x(t), y(s)))
        out.append('<text x="%.1f" y="%.1f">%.2f</text>' % (x(t) + 6, y(s) - 6, s))
    legend = [("#1060c0", "", "measured"), ("#e08000", "8 3", "target 0.8 x threads"), ("#999", "4 4", "ideal")]
    for i, (colour, dash, text) in enumerate(legend):
        ly = margin + 8 + 18 * i
        out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="%s" stroke-width="2" stroke-dasharray="%s"/>' % (margin + 10, ly, margin + 40, ly, colour, dash))
        out.append('<text x="%d" y="%d">%s</text>' % (margin + 46, ly + 4, text))
    out.append("</svg>")
    with open(path, "w") as handle:
        handle.write("\n".join(out) + "\n")


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    runs, context = load(argv[1])
    if "--plot" in argv:
        plot(runs, argv[argv.index("--plot") + 1])
    print("machine: %s, %s CPUs at %s MHz, load average %s" % (
        context.get("host_name", "?"), context.get("num_cpus", "?"), context.get("mhz_per_cpu", "?"),
        context.get("load_avg", "?")))
    print_table(rows(runs), "--markdown" in argv)


if __name__ == "__main__":
    main(sys.argv)
