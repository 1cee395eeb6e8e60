#!/usr/bin/env python3
"""Draws, from scale_bench's Google Benchmark JSON, the cost per compound
against library size, log-log: cold on one thread, warm and the I/O floor,
for each workload. Writes a PNG with gnuplot.

    plot_scale.py SCALE_BENCH.json [MORE.json...] OUT.png

Several files (runs of other sizes) are drawn as one set of lines.
"""
import json
import subprocess
import sys

SERIES = [
    # (label, case prefix, counter, workload, colour, dash type; mixed solid with filled points,
    #  bounded dashed with open ones)
    ("cold, 1 thread (mixed)", "BM_ScaleCold/mixed/", "per_compound_us", "mixed", "#c03020", 1),
    ("cold, 1 thread (bounded)", "BM_ScaleCold/bounded/", "per_compound_us", "bounded", "#c03020", 2),
    ("warm (mixed)", "BM_ScaleWarm/mixed/", "per_compound_us", "mixed", "#1060c0", 1),
    ("warm (bounded)", "BM_ScaleWarm/bounded/", "per_compound_us", "bounded", "#1060c0", 2),
    ("I/O floor (mixed)", "BM_ScaleWarm/mixed/", "floor_per_compound_us", "mixed", "#208020", 1),
    ("I/O floor (bounded)", "BM_ScaleWarm/bounded/", "floor_per_compound_us", "bounded", "#208020", 2),
]


def points(runs, prefix, counter):
    found = {}
    for run in runs:
        name = run["name"]
        if not name.startswith(prefix) or counter not in run or run.get("run_type") == "aggregate":
            continue
        if name.startswith("BM_ScaleCold") and "/threads:1/" not in name + "/":
            continue
        found[int(run["compounds"])] = run[counter]
    return sorted(found.items())


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    runs = []
    for path in argv[1:-1]:
        with open(path) as handle:
            runs.extend(json.load(handle).get("benchmarks", []))
    series = [(label, colour, dash, points(runs, prefix, counter))
              for label, prefix, counter, _, colour, dash in SERIES]
    series = [s for s in series if s[3]]
    if not series:
        sys.exit("%s: no scale cases" % " ".join(argv[1:-1]))
    script = [
        "set terminal pngcairo size 900,600 dashed",
        "set output '%s'" % argv[-1],
        "set title 'velmora binarize: cost per compound against library size'",
        "set logscale xy",
        "set xlabel 'compounds in the library'",
        "set ylabel 'microseconds per compound'",
        "set key outside right",
        "set grid",
        "plot " + ", ".join("'-' with linespoints lw 2 pt %d lc rgb '%s' dt %d title '%s'"
                            % (7 if dash == 1 else 6, colour, dash, label)
                            for label, colour, dash, _ in series),
    ]
    for _, _, _, data in series:
        script.extend("%d %g" % point for point in data)
        script.append("e")
    subprocess.run(["gnuplot"], input="\n".join(script) + "\n", text=True, check=True)


if __name__ == "__main__":
    main(sys.argv)
