#!/usr/bin/env python3
"""Turns the raw measurements of scripts/bench into its report.

    scripts/bench_report.py RAW_DIR OUT_DIR [--readme docs/performance.md] [--before RAW_DIR]

RAW_DIR holds what scripts/bench measured: run.json (the machine and the run's
settings), md5.json (Google Benchmark), warm-ROUND.json, size-MIB.json,
cold.json and cgroup.json (hyperfine), rss.txt (/usr/bin/time),
callgrind-MIB.txt, strace-MIB-NAME.txt, pass-dupsum.txt and pass-floor.txt
(seconds of the command's read of the copy from the medium and of the drop of
its pages within it, one run a line; an older run's pass.txt has the first
column alone) and dd-direct.json (hyperfine).
Writes OUT_DIR/results.md, OUT_DIR/time-vs-size.dat and OUT_DIR/time-vs-size.png
(gnuplot); with --readme, also rewrites the lines of that file between the two
marker comments below from the same figures. --before names the raw folder of
an earlier run (of the code before a change): the targets then show its
figures beside these. OUT_DIR/changes.md, when it is there, is a text of
the results' own (what each change bought), put in after the targets.
"""

import argparse
import glob
import json
import os
import re
import statistics
import subprocess
import sys

BEGIN = "<!-- bench:begin -->"
END = "<!-- bench:end -->"
PIPELINE = "cp+sync+md5sum+cmp"
MEDIUM_PIPELINE = "cp+sync+dd+cmp+md5sum"
FLOOR = "floor"


def load_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def summarise(results):
    """Pools hyperfine results of one command (one per round) into one line."""
    times = [t for r in results for t in r["times"]]
    count = len(times)
    mean = statistics.fmean(times)
    return {
        "runs": count,
        "mean": mean,
        "median": statistics.median(times),
        "stddev": statistics.stdev(times) if count > 1 else 0.0,
        "min": min(times),
        # hyperfine keeps only each command's mean user and system time, so
        # the rounds are weighted by their run counts.
        "user": sum(r["user"] * len(r["times"]) for r in results) / count,
        "system": sum(r["system"] * len(r["times"]) for r in results) / count,
    }


def hyperfine_summaries(paths):
    """Command name -> pooled summary over the hyperfine files in paths."""
    by_name = {}
    for path in paths:
        for result in load_json(path)["results"]:
            by_name.setdefault(result["command"], []).append(result)
    return {name: summarise(results) for name, results in by_name.items()}


def md5_rates(path):
    """Google Benchmark run name -> median rate in MB/s (10^6 bytes), and the
    number of repetitions that the medians are taken over."""
    rates, repetitions = {}, 0
    for b in load_json(path)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            rates[b["run_name"]] = b["bytes_per_second"] / 1e6
            repetitions = b["repetitions"]
    return rates, repetitions


def peak_rss(path):
    """Command name -> maximum resident set size in KiB."""
    rss = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.split()
            if len(parts) == 2 and parts[1].isdigit():
                rss[parts[0]] = int(parts[1])
    return rss


# What callgrind_annotate's lines name -> the part of the work they are. The
# segment hashes' XXH3-128 is inline in CnxSegmentHashes::Add, which callgrind
# lists once for each file its instructions come from (xxhash.h and the
# compiler's SSE2 header), so its lines are added up.
CALLGRIND_PARTS = (("MD5Transform", "MD5Transform"),
                   ("CnxSegmentHashes", "XXH3-128 (CnxSegmentHashes)"),
                   ("memcmp", "memcmp"))


def callgrind_shares(path):
    """Part -> share of user-mode instructions (%), from callgrind_annotate's
    function list (the lines before the annotated sources)."""
    shares = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("-- Auto-annotated source"):
                break
            m = re.match(r"\s*[\d,]+\s+\(\s*([\d.]+)%\)\s+(.*)", line)
            if not m or "PROGRAM TOTALS" in line:
                continue
            for key, part in CALLGRIND_PARTS:
                if key in m.group(2):
                    shares[part] = shares.get(part, 0.0) + float(m.group(1))
                    break
    return shares


DATA_CALLS = {"read", "write", "pread64", "pwrite64", "readv", "writev",
              "copy_file_range", "sendfile", "splice"}


def data_calls(path):
    """The calls that move file data, from strace -c's table."""
    total = 0
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 5 and parts[-1] in DATA_CALLS and parts[3].isdigit():
                total += int(parts[3])
    return total


class Run:
    """Everything one bench run measured, read from its raw folder."""

    def __init__(self, raw):
        self.info = load_json(os.path.join(raw, "run.json"))
        self.sizes = self.info["sizes"]
        self.top = self.sizes[-1]
        self.commands = self.info["commands"]
        self.names = [c["name"] for c in self.commands]
        self.md5, self.md5_repetitions = md5_rates(os.path.join(raw, "md5.json"))
        warm = sorted(glob.glob(os.path.join(raw, "warm-*.json")))
        if not warm:
            sys.exit(f"bench_report: no warm-*.json in {raw}")
        self.warm = hyperfine_summaries(warm)
        self.by_size = {self.top: self.warm}
        for mib in self.sizes[:-1]:
            self.by_size[mib] = hyperfine_summaries([os.path.join(raw, f"size-{mib}.json")])
        cold = os.path.join(raw, "cold.json")
        self.cold = hyperfine_summaries([cold]) if self.info["cold"] == "run" else None
        cgroup = os.path.join(raw, "cgroup.json")
        self.cgroup = (hyperfine_summaries([cgroup])
                       if self.info.get("cgroup") == "run" else None)
        self.rss = peak_rss(os.path.join(raw, "rss.txt"))
        mib = self.info["profile_mib"]
        self.profile_mib = mib
        path = os.path.join(raw, f"callgrind-{mib}.txt")
        self.callgrind = callgrind_shares(path) if os.path.exists(path) else {}
        self.syscalls = {}
        for name in ("dupsum", "openssl_copy", MEDIUM_PIPELINE, PIPELINE):
            path = os.path.join(raw, f"strace-{mib}-{name}.txt")
            if os.path.exists(path):
                self.syscalls[name] = data_calls(path)
        # Command -> [(pass seconds, drop seconds or None)].
        self.passes = {}
        for name, file in (("dupsum", "pass.txt"), ("dupsum", "pass-dupsum.txt"),
                           (FLOOR, "pass-floor.txt")):
            path = os.path.join(raw, file)
            if os.path.exists(path):
                with open(path, encoding="utf-8") as f:
                    rows = [line.split() for line in f if line.strip()]
                self.passes[name] = [(float(r[0]), float(r[1]) if len(r) > 1 else None)
                                     for r in rows]
        path = os.path.join(raw, "dd-direct.json")
        self.dd_direct = hyperfine_summaries([path]).get("dd-direct") if os.path.exists(path) else None

        # dupcheck against md5sum -c of the same digest file.
        path = os.path.join(raw, "dupcheck-warm.json")
        self.check_warm = hyperfine_summaries([path]) if os.path.exists(path) else None
        path = os.path.join(raw, "dupcheck-cold.json")
        self.check_cold = hyperfine_summaries([path]) if os.path.exists(path) else None
        # dupcheck against md5sum -c on 1000 small files of each size.
        self.check_small = {}
        for small in (8, 65536):
            for cache in ("warm", "cold"):
                path = os.path.join(raw, f"dupcheck-small-{small}-{cache}.json")
                if os.path.exists(path):
                    self.check_small[(small, cache)] = hyperfine_summaries([path])
        self.check_rss = {}
        path = os.path.join(raw, "dupcheck-rss.txt")
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                for line in f:
                    name, _, kib = line.strip().rpartition(" ")
                    if kib.isdigit():
                        self.check_rss[name] = int(kib)

    def median(self, mib, name):
        return self.by_size[mib][name]["median"]


def ratio(a, b):
    return a / b


def verdict(ok):
    """A target met or missed; None for a figure that is stated, not held to one."""
    if ok is None:
        return "stated"
    return "yes" if ok else "**no**"


def targets(run):
    """(target, measured, met) rows."""
    rows = []
    md5 = run.md5
    for label, n in (("4 KiB", 4096), ("1 MiB", 1048576)):
        r = ratio(md5[f"BM_CnxMD5/{n}"], md5[f"BM_OpenSSL_MD5/{n}"])
        rows.append((f"CnxMD5 ≥ 1.0× OpenSSL MD5 at {label}", f"{r:.3f}×", r >= 1.0))
    top = run.top
    walls = [("page cache warm", run.warm)]
    if run.cold:
        walls.append(("page cache cold", run.cold))
    if run.cgroup:
        i = run.info
        walls.append((f"{i['cgroup_mib']} MiB in a cgroup limited to {i['cgroup_limit_mib']} "
                      "MiB, page cache dropped before each run", run.cgroup))
    for cache, s in walls:
        memory_limited = s is run.cgroup
        where = cache if memory_limited else f"{top} MiB, {cache}"
        d = s["dupsum"]["median"]
        if FLOOR in s:
            r = ratio(d, s[FLOOR]["median"])
            rows.append((f"dupsum wall ≤ 1.03× the floor program ({where}, medians)",
                         f"{r:.3f}×", r <= 1.03))
        if MEDIUM_PIPELINE in s:
            bound = 0.75 if memory_limited else 0.80
            r = ratio(d, s[MEDIUM_PIPELINE]["median"])
            rows.append((f"dupsum wall ≤ {bound:.2f}× {MEDIUM_PIPELINE} ({where}, medians)",
                         f"{r:.3f}×", r <= bound))
        if "openssl_copy" in s:
            r = ratio(d, s["openssl_copy"]["median"])
            rows.append((f"dupsum wall against the OpenSSL loop with its one-read-at-a-time "
                         f"medium pass ({where}, medians)", f"{r:.3f}×", None))
        if PIPELINE in s:
            r = ratio(d, s[PIPELINE]["median"])
            rows.append((f"dupsum wall against {PIPELINE}, which does not read the medium "
                         f"({where}, medians)", f"{r:.3f}×", None))
    if run.passes.get("dupsum") and run.dd_direct:
        dd = run.dd_direct["median"]
        for name in ("dupsum", FLOOR):
            if not run.passes.get(name):
                continue
            passes = run.passes[name]
            p = statistics.median(t for t, _ in passes)
            drops = [d for _, d in passes if d is not None]
            share = (f"; the drop of its pages {statistics.median(drops):.3f} s of "
                     f"{p:.3f} s" if drops else f"; {p:.3f} s against dd's {dd:.3f} s")
            r = ratio(p, dd)
            rows.append((f"{name}'s read of the copy from the medium ≤ 1.15× dd iflag=direct "
                         f"bs=1M of the copy ({top} MiB, from its open to its close, medians)",
                         f"{r:.3f}×{share}", r <= 1.15 if name == "dupsum" else None))
    r = ratio(run.warm["dupsum"]["user"], run.warm["md5sum"]["user"])
    rows.append((f"dupsum user CPU ≤ 1.15× md5sum SRC ({top} MiB, means)", f"{r:.3f}×", r <= 1.15))
    if FLOOR in run.warm:
        r = ratio(run.warm[FLOOR]["user"], run.warm["md5sum"]["user"])
        rows.append((f"the floor program's user CPU against md5sum SRC ({top} MiB, means)",
                     f"{r:.3f}×", None))
    # Fixed start-up costs make the small sizes dearer per byte, so the largest
    # size is held against the next one down.
    prev = run.sizes[-2]
    growth = ratio(run.median(top, "dupsum") / top, run.median(prev, "dupsum") / prev)
    rows.append((f"linear growth: dupsum's time per MiB at {top} MiB against {prev} MiB (medians)",
                 f"{growth:.3f}×", growth <= 1.1))
    for cache, s in (("page cache warm", run.check_warm), ("page cache cold", run.check_cold)):
        if not s:
            continue
        r = ratio(s["dupcheck"]["median"], s["md5sum -c"]["median"])
        rows.append((f"dupcheck wall ≤ 1.05× md5sum -c of the same digest file ({top} MiB, "
                     f"{cache}, medians)", f"{r:.3f}×", r <= 1.05))
        r = ratio(s["dupcheck"]["user"], s["md5sum -c"]["user"])
        rows.append((f"dupcheck user CPU ≤ 1.05× md5sum -c's ({top} MiB, {cache}, means)",
                     f"{r:.3f}×", r <= 1.05))
    for (small, cache), s in sorted(run.check_small.items()):
        r = ratio(s["dupcheck"]["median"], s["md5sum -c"]["median"])
        rows.append((f"dupcheck wall ≤ 1.5× md5sum -c on 1000 files of {small:,} bytes "
                     f"(page cache {cache}, medians)", f"{r:.3f}×", r <= 1.5))
    if "dupcheck" in run.check_rss:
        rows.append(("dupcheck peak RSS, with its two 4 MiB chunk buffers",
                     f"{run.check_rss['dupcheck']} KiB (md5sum -c: "
                     f"{run.check_rss.get('md5sum -c', 0)} KiB)", None))
    d, c = run.rss["dupsum"], run.rss["cp"]
    rows.append(("dupsum peak RSS, with its 32 chunks of 256 KiB under way in the medium pass",
                 f"{d} KiB (cp: {c} KiB)", None))
    return rows


def heading(level, text):
    return ["#" * level + " " + text, ""]


def section_targets(run, level):
    rows = targets(run)
    lines = heading(level, "Targets")
    lines += ["| target | measured | met |", "|---|---|---|"]
    lines += [f"| {t} | {m} | {verdict(ok)} |" for t, m, ok in rows]
    held = [ok for _, _, ok in rows if ok is not None]
    missed = [ok for ok in held if not ok]
    lines.append("")
    if missed:
        lines.append(f"Missed: {len(missed)} of {len(held)}.")
    else:
        lines.append(f"All {len(held)} met.")
    if not run.cold:
        lines.append(f"No cold-cache run: {run.info['cold_reason']}.")
    if not run.cgroup:
        lines.append(f"No memory-limited run, so its target was not held: "
                     f"{run.info.get('cgroup_reason') or 'not measured'}.")
    return lines + [""]


def section_before_after(run, before, level):
    """The targets' figures of an earlier run beside this run's."""
    then = {t: (m, ok) for t, m, ok in targets(before)}
    lines = heading(level, "Targets before and after")
    lines += [f"Before: the run of {before.info['date']} (load average before "
              f"{before.info['load_before']}, after {before.info['load_after']}); after: this "
              f"run (before {run.info['load_before']}, after {run.info['load_after']}).", "",
              "| target | before | after | met after |", "|---|---|---|---|"]
    for t, m, ok in targets(run):
        was = then.get(t, ("not measured", None))[0]
        lines.append(f"| {t} | {was} | {m} | {verdict(ok)} |")
    return lines + [""]


def section_md5(run, level):
    md5 = run.md5
    lines = heading(level, "MD5: CnxMD5 against OpenSSL")
    lines += [
        f"Google Benchmark (md5_bench), median of {run.md5_repetitions} interleaved repetitions. "
        "A whole message",
        "per iteration (start, update, finish), so 64 bytes includes the padding block;",
        "\"in 4096-byte updates\" feeds 1 MiB as the copy loop does. MB/s = 10^6 bytes/s.",
        "",
        "| message | CnxMD5 (MB/s) | OpenSSL MD5 (MB/s) | CnxMD5 / OpenSSL |",
        "|---|---:|---:|---:|",
    ]
    pairs = [("64 bytes", "BM_CnxMD5/64", "BM_OpenSSL_MD5/64"),
             ("4 KiB", "BM_CnxMD5/4096", "BM_OpenSSL_MD5/4096"),
             ("1 MiB", "BM_CnxMD5/1048576", "BM_OpenSSL_MD5/1048576"),
             ("1 MiB in 4096-byte updates", "BM_CnxMD5_Blocks4K/1048576",
              "BM_OpenSSL_MD5_Blocks4K/1048576")]
    for label, a, b in pairs:
        lines.append(f"| {label} | {md5[a]:.1f} | {md5[b]:.1f} | {md5[a] / md5[b]:.3f} |")
    lines += ["", "The whole CnxMD5 object (construction, update, Finish with its hexadecimal text): "
              f"{md5['BM_CnxMD5_Object/64']:.1f} MB/s at 64 bytes, "
              f"{md5['BM_CnxMD5_Object/4096']:.1f} MB/s at 4 KiB.", ""]
    return lines


def command_table(commands, summaries):
    lines = ["| command | wall mean ± sd | median | min | user | system | median / dupsum's |",
             "|---|---:|---:|---:|---:|---:|---:|"]
    d = summaries["dupsum"]["median"]
    for c in commands:
        s = summaries[c["name"]]
        # A pipe in a table cell would end the cell, even inside a code span.
        command = c["command"].replace("|", "\\|")
        lines.append(f"| `{command}` | {s['mean']:.3f} ± {s['stddev']:.3f} | "
                     f"{s['median']:.3f} | {s['min']:.3f} | {s['user']:.3f} | "
                     f"{s['system']:.3f} | {s['median'] / d:.3f} |")
    return lines


def section_warm(run, level):
    info = run.info
    runs = run.warm["dupsum"]["runs"]
    lines = heading(level, f"Whole commands, {run.top} MiB, page cache warm")
    lines += [
        f"hyperfine, {info['rounds']} rounds of {info['runs']} runs ({runs} in all, each round "
        "after one warm-up run), the order of the commands rotated each round. Before each "
        "run the destination and its digest file are removed and the file system is synced, "
        "so that every run starts alike. Seconds; user and system are the means over all runs.",
        "",
    ]
    return lines + command_table(run.commands, run.warm) + [""]


def section_cold(run, level):
    lines = heading(level, f"Whole commands, {run.top} MiB, page cache cold")
    if not run.cold:
        return lines + [f"Not run: {run.info['cold_reason']}.", ""]
    runs = run.cold["dupsum"]["runs"]
    lines += [
        f"hyperfine, {runs} runs of each command; before each run, besides the removal and the "
        "sync, the page cache is dropped (`echo 3 > /proc/sys/vm/drop_caches`), so the source "
        "comes from the disk. Seconds.",
        "",
    ]
    return lines + command_table(run.commands, run.cold) + [""]


def section_cgroup(run, level):
    i = run.info
    if not run.cgroup:
        lines = heading(level, "Whole commands in a memory-limited cgroup")
        return lines + [f"Not run: {i.get('cgroup_reason') or 'not measured'}.", ""]
    lines = heading(level, f"Whole commands, {i['cgroup_mib']} MiB, in a cgroup limited to "
                           f"{i['cgroup_limit_mib']} MiB")
    runs = run.cgroup["dupsum"]["runs"]
    lines += [
        f"hyperfine, {runs} runs of each command, hyperfine and the commands inside a cgroup "
        f"of their own ({i['cgroup_kind']}), whose memory limit of {i['cgroup_limit_mib']} MiB "
        "counts the page cache that the commands fill as well as their own memory, so that "
        f"the {i['cgroup_mib']} MiB source cannot stay cached from one read of it to the next. "
        "Before each run, besides the removal and the sync, the page cache is dropped, so that "
        "no page is left cached from the run before or charged outside the cgroup. Seconds."
        + (f" The cgroup's peak use: {i['cgroup_peak_kib'] // 1024} MiB."
           if i.get("cgroup_peak_kib") else ""),
        ""]
    return lines + command_table(i["cgroup_commands"], run.cgroup) + [""]


def waiting(summary):
    """Wall time spent neither in user mode nor in the kernel on the CPU (none
    when hyperfine's means of the three add up to a hair below zero)."""
    return max(0.0, summary["mean"] - summary["user"] - summary["system"])


def section_parts(run, level):
    top = run.top
    d = run.warm["dupsum"]
    md5_s = top * 1048576 / (run.md5["BM_CnxMD5/1048576"] * 1e6)
    parts = [
        (f"MD5 ({top} MiB at md5_bench's 1 MiB rate)", md5_s),
        ("user time beyond MD5 (the segments' XXH3-128 in the copy loop and again in the "
         "medium pass, the comparison, system-call entry and return, the rest)",
         d["user"] - md5_s),
        ("system time (the kernel's side of read, write, read back, the flushes, the drop "
         "and the medium pass)",
         d["system"]),
        ("wall time beyond user and system (waiting for the flushes to reach the medium, "
         "for the medium pass's reads, and for the processor)", waiting(d)),
    ]
    lines = heading(level, f"Where dupsum's time goes ({top} MiB, page cache warm)")
    lines += ["Shares of the mean wall time.", "",
              "| part | seconds | of wall |", "|---|---:|---:|"]
    lines += [f"| {label} | {s:.3f} | {100 * s / d['mean']:.0f}% |" for label, s in parts]
    others = ", ".join(f"{name} {waiting(run.warm[name]):.3f} s"
                       for name in run.names if name != "dupsum")
    lines += ["", f"Wall time beyond user and system for the others: {others}."]
    if run.passes.get("dupsum") and run.dd_direct:
        for name, passes in run.passes.items():
            drops = [d for _, d in passes if d is not None]
            drop = (f", of which the drop of the copy's pages {statistics.median(drops):.3f} s"
                    if drops else "")
            lines += ["", f"{name}'s medium pass alone, the drop of the copy's pages, its read "
                      f"from the medium and the comparison of its segments' hashes (from the "
                      f"open of its handle to its close, strace timestamps, {len(passes)} runs): "
                      f"median {statistics.median(t for t, _ in passes):.3f} s{drop}."]
        lines += ["", f"`dd if=dest iflag=direct bs=1M of=/dev/null` of the same copy: median "
                  f"{run.dd_direct['median']:.3f} s."]
    mib = run.profile_mib
    if run.callgrind:
        shares = ", ".join(f"{f} {p:.2f}%" for f, p in run.callgrind.items())
        lines += ["", f"dupsum's user-mode instructions (callgrind, {mib} MiB): {shares}."]
    if run.syscalls:
        counts = ", ".join(f"{name} {n:,}" for name, n in run.syscalls.items())
        lines += ["", f"Calls that move file data (read, write, copy_file_range and the like; "
                  f"strace -c, {mib} MiB): {counts}."]
    return lines + [""]


def section_rss(run, level):
    lines = heading(level, f"Peak memory ({run.top} MiB)")
    lines += ["Maximum resident set size from /usr/bin/time.", "",
              "| command | KiB |", "|---|---:|"]
    lines += [f"| {name} | {kib} |" for name, kib in run.rss.items()]
    return lines + [""]


def section_sizes(run, level, image):
    lines = heading(level, "Time against size")
    lines += [f"Median wall seconds, page cache warm (hyperfine; the {run.top} MiB column is "
              "the warm table above).", "", f"![wall time against size]({image})", ""]
    lines.append("| command | " + " | ".join(f"{m} MiB" for m in run.sizes) + " |")
    lines.append("|---|" + "---:|" * len(run.sizes))
    for name in run.names:
        lines.append(f"| {name} | "
                     + " | ".join(f"{run.median(m, name):.4f}" for m in run.sizes) + " |")
    lines.append("| dupsum ms per MiB | "
                 + " | ".join(f"{1000 * run.median(m, 'dupsum') / m:.2f}" for m in run.sizes)
                 + " |")
    return lines + [""]


def section_dupcheck(run, level):
    if not run.check_warm:
        return []
    lines = heading(level, f"dupcheck against md5sum -c, {run.top} MiB")
    lines += [
        "The same digest file of the largest source (`md5sum src > src.md5`): `md5sum -c` "
        "reads the page cache where it holds the file, dupcheck reads the medium every time "
        "(the file's pages dropped, then `O_DIRECT`, on a reader thread while MD5 runs). "
        "Warm: the source read into the cache before each run; cold: the page cache dropped "
        "before each run. hyperfine; seconds, user and system the means.",
        "",
        "| cache | command | wall mean ± sd | median | user | system | median / md5sum -c's |",
        "|---|---|---:|---:|---:|---:|---:|",
    ]
    for cache, s in (("warm", run.check_warm), ("cold", run.check_cold)):
        if not s:
            lines.append(f"| {cache} | not run | | | | | |")
            continue
        m = s["md5sum -c"]["median"]
        for name in ("dupcheck", "md5sum -c"):
            x = s[name]
            lines.append(f"| {cache} | `{name} src-{run.top}.md5` | {x['mean']:.3f} ± "
                         f"{x['stddev']:.3f} | {x['median']:.3f} | {x['user']:.3f} | "
                         f"{x['system']:.3f} | {x['median'] / m:.3f} |")
    lines.append("")
    if run.check_rss:
        lines += ["Peak RSS: " + ", ".join(f"{name} {kib} KiB"
                                          for name, kib in run.check_rss.items()) + ".", ""]
    if run.check_small:
        lines += [
            "On 1000 small files of one size, one digest file for them (`md5sum *.bin > "
            "sums.md5`), where what costs per file shows: the opens, the drop of each file's "
            "pages and a read from the medium for each.",
            "",
            "| files | cache | command | wall median | user | system | median / md5sum -c's |",
            "|---|---|---|---:|---:|---:|---:|",
        ]
        for (small, cache), s in sorted(run.check_small.items()):
            m = s["md5sum -c"]["median"]
            for name in ("dupcheck", "md5sum -c"):
                x = s[name]
                lines.append(f"| 1000 × {small:,} bytes | {cache} | {name} | {x['median']:.3f} | "
                             f"{x['user']:.3f} | {x['system']:.3f} | {x['median'] / m:.3f} |")
        lines.append("")
    return lines


def machine_table(run):
    i = run.info
    return ["| | |", "|---|---|",
            f"| CPU | {i['cpu']} |",
            f"| cores | {i['cores']} |",
            f"| memory | {i['memory_kib'] / 1048576:.1f} GiB |",
            f"| kernel | {i['kernel']} |",
            f"| compiler | {i['compiler']} ({i['build_type']}) |",
            f"| data folder | {i['filesystem']} |",
            f"| load average (1, 5, 15 min) | before {i['load_before']}; after {i['load_after']} |",
            ""]


def results_md(run, before=None, changes=None):
    lines = ["# dupsum benchmarks", "", f"Written by scripts/bench on {run.info['date']}.", ""]
    lines += heading(2, "Machine") + machine_table(run)
    lines += section_targets(run, 2)
    if before:
        lines += section_before_after(run, before, 2)
    if changes:
        lines += [changes.rstrip(), ""]
    lines += section_md5(run, 2)
    lines += section_warm(run, 2)
    lines += section_cold(run, 2)
    lines += section_cgroup(run, 2)
    lines += section_parts(run, 2)
    lines += section_rss(run, 2)
    lines += section_dupcheck(run, 2)
    lines += section_sizes(run, 2, "time-vs-size.png")
    return "\n".join(lines).rstrip() + "\n"


def readme_section(run, out, readme):
    i = run.info
    here = os.path.dirname(os.path.abspath(readme))
    report = os.path.relpath(os.path.join(out, "results.md"), here)
    image = os.path.relpath(os.path.join(out, "time-vs-size.png"), here)
    lines = [
        f"Written by scripts/bench on {i['date']}: {i['cpu']}, {i['cores']} cores, "
        f"{i['memory_kib'] / 1048576:.1f} GiB, {i['kernel']}, {i['filesystem']}, "
        f"{i['compiler']} {i['build_type']}. The full report, with the machine's load, is "
        f"[{report}]({report}).", ""]
    lines += section_targets(run, 3)
    lines += section_md5(run, 3)
    lines += section_warm(run, 3)
    lines += section_cold(run, 3)
    lines += section_cgroup(run, 3)
    lines += section_parts(run, 3)
    lines += section_dupcheck(run, 3)
    lines += section_sizes(run, 3, image)
    return lines


def rewrite_readme(path, lines):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    begin, end = text.find(BEGIN), text.find(END)
    if begin < 0 or end < begin:
        sys.exit(f"bench_report: {path} lacks the markers {BEGIN} and {END}")
    body = "\n".join(lines).rstrip()
    text = text[:begin + len(BEGIN)] + "\n" + body + "\n" + text[end:]
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def plot(run, out):
    data = os.path.join(out, "time-vs-size.dat")
    with open(data, "w", encoding="utf-8") as f:
        f.write("MiB " + " ".join(run.names) + "\n")  # the titles of the lines
        for mib in run.sizes:
            f.write(f"{mib} " + " ".join(f"{run.median(mib, n):.6f}" for n in run.names) + "\n")
    xtics = ", ".join(str(m) for m in run.sizes)
    # A little room either side, so that the end points and their labels show.
    xrange = f"[{run.sizes[0] / 1.4}:{run.sizes[-1] * 1.4}]"
    script = f"""
set terminal pngcairo size 900,600 font ",11"
set output "{os.path.join(out, 'time-vs-size.png')}"
set title "Median wall time against file size (page cache warm, {run.info['cpu']})"
set termoption noenhanced
set logscale x 2
set logscale y 10
set xtics ({xtics})
set xrange {xrange}
set xlabel "file size (MiB)"
set ylabel "wall time (s)"
set format y "%g"
set key top left
set grid
plot for [i=2:{len(run.names) + 1}] "{data}" using 1:i with linespoints lw 2 title columnheader(i)
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("raw", help="the folder of raw measurements")
    parser.add_argument("out", help="where results.md and the plot go")
    parser.add_argument("--readme", help="a file whose marked section to rewrite")
    parser.add_argument("--before", help="the raw folder of an earlier run, to set beside")
    args = parser.parse_args()
    run = Run(args.raw)
    before = Run(args.before) if args.before else None
    os.makedirs(args.out, exist_ok=True)
    changes = None
    path = os.path.join(args.out, "changes.md")
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            changes = f.read()
    plot(run, args.out)
    with open(os.path.join(args.out, "results.md"), "w", encoding="utf-8") as f:
        f.write(results_md(run, before, changes))
    written = [os.path.join(args.out, n) for n in ("results.md", "time-vs-size.png")]
    if args.readme:
        rewrite_readme(args.readme, readme_section(run, args.out, args.readme))
        written.append(args.readme)
    print("bench: wrote " + ", ".join(written), file=sys.stderr)


if __name__ == "__main__":
    main()
