#!/usr/bin/env python3
"""Throughput benchmark: how fast the engines and a whole batch go, and what memory they need.

1. engines: a whole repair of one input per size (16 MiB, 256 MiB, 1 GiB) with the office
   disabled, for the binary engine (a real document repeated) and the Open XML engine (a
   package of text and a picture): MB/s of input and the peak resident memory of the repair
   (build/release/bench/engine_bench).
2. batch: the healthy documents repaired by quorvex-repair with the real LibreOffice, at
   --jobs 1 and 2, against one `soffice --headless --convert-to docx` of the same files with a
   new profile, in turns (ours, theirs, ours, theirs, ...): the ratio of each pair and their
   median, office process starts, the peak memory of the largest process of each tree.
   The documents are the whole of ../shared/corpus when it is present, else 10 copies each of
   samples/letter.doc and samples/letter.docx.

  bench/throughput/throughput.py [--skip-engines] [--skip-batch] [--sizes 16,256,1024]
                                 [--pairs 3] [--jobs 1,2]

Builds build/release first (RelWithDebInfo). Prints Markdown tables.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from release_build import BUILD, ROOT, build  # noqa: E402

CORPUS = ROOT.parent / "shared" / "corpus"


def engines(sizes):
    sizes_pattern = "|".join(str(size * 1024 * 1024) for size in sizes)
    result = subprocess.run([str(BUILD / "bench" / "engine_bench"), "--benchmark_format=json",
                             "--benchmark_filter=bytes:(%s)/" % sizes_pattern],
                            check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    rows = {}
    for run in json.loads(result.stdout)["benchmarks"]:
        name, size = run["name"].split("/")[:2]
        mib = int(size.split(":")[1]) // (1024 * 1024)
        engine = {"BM_BinaryEngine": "binary engine (.doc)", "BM_OpenXmlEngine": "Open XML engine (.docx)"}[name]
        if run.get("error_occurred"):
            rows.setdefault(engine, {})[mib] = "error: %s" % run.get("error_message", "")
            continue
        rows.setdefault(engine, {})[mib] = "%.0f MB/s, %.0f MiB peak" % (run["bytes_per_second"] / 1e6, run["peak_mib"])
    print("| engine (office disabled) | " + " | ".join("%d MiB" % s for s in sizes) + " |")
    print("|---|" + "---|" * len(sizes))
    for engine, by_size in rows.items():
        print("| %s | %s |" % (engine, " | ".join(by_size.get(s, "-") for s in sizes)))


def healthy_documents():
    docs = sorted((CORPUS / "doc").glob("*.doc")) if (CORPUS / "doc").is_dir() else []
    docxs = sorted((CORPUS / "docx").glob("*.docx")) if (CORPUS / "docx").is_dir() else []
    if docs and docxs:
        return "the whole of ../shared/corpus (%d .doc, %d .docx)" % (len(docs), len(docxs)), docs + docxs
    return "10 copies each of samples/letter.doc and samples/letter.docx", (
        [ROOT / "samples" / "letter.doc"] * 10 + [ROOT / "samples" / "letter.docx"] * 10)


def timed(command, env=None):
    """Wall time (s) and the peak resident memory (MiB) of the largest process of the command's
    tree (the command and the descendants it waited for)."""
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    _, _, usage = os.wait4(process.pid, 0)
    process.returncode = 0  # reaped above
    return time.monotonic() - start, usage.ru_maxrss / 1024


def run_ours(work, files, jobs, turn):
    """One run of quorvex-repair with its own temporary folder and office register."""
    out = work / ("ours-%d-%d" % (jobs, turn))
    private = work / ("private-%d-%d" % (jobs, turn))
    for folder in (out, private / "tmp", private / "runtime"):
        folder.mkdir(parents=True)
    os.chmod(private / "runtime", 0o700)
    env = dict(os.environ, TMPDIR=str(private / "tmp"), XDG_RUNTIME_DIR=str(private / "runtime"))
    seconds, peak = timed([str(BUILD / "src" / "cli" / "quorvex-repair"), "--jobs", str(jobs), "-o", str(out),
                           "--report", str(out / "report.json")] + files, env)
    report = json.loads((out / "report.json").read_text())
    done = sum(1 for entry in report["inputs"] if entry["status"] == "Done")
    shutil.rmtree(out, ignore_errors=True)
    shutil.rmtree(private, ignore_errors=True)
    return seconds, peak, report["officeStarts"], done


def run_plain_conversion(work, files, turn):
    """One `soffice --headless --convert-to docx` of the same files, with a new profile."""
    converted = work / ("converted-%d" % turn)
    seconds, peak = timed(["soffice", "-env:UserInstallation=file://%s/profile-%d" % (work, turn), "--headless",
                           "--convert-to", "docx", "--outdir", str(converted)] + files)
    count = len(list(converted.glob("*.docx"))) if converted.is_dir() else 0
    shutil.rmtree(converted, ignore_errors=True)
    shutil.rmtree(work / ("profile-%d" % turn), ignore_errors=True)
    return seconds, peak, count


def batch(pairs, job_counts):
    """The healthy batch against the plain conversion in turns (A B A B ...): the ratio of each
    pair, and the median over the pairs, for each number of workers."""
    origin, documents = healthy_documents()
    work = Path(tempfile.mkdtemp(prefix="quorvex-throughput-"))
    rows = []
    try:
        inputs = work / "in"
        inputs.mkdir()
        files = []
        for number, document in enumerate(documents):
            copy = inputs / ("%02d-%s" % (number, document.name))
            shutil.copyfile(document, copy)
            files.append(str(copy))
        megabytes = sum(os.path.getsize(f) for f in files) / 1e6
        turn = 0
        for jobs in job_counts:
            ratios, ours_times, plain_times, peaks, starts, dones, converted = [], [], [], [], [], [], []
            for _ in range(pairs):
                turn += 1
                seconds, peak, office_starts, done = run_ours(work, files, jobs, turn)
                plain, plain_peak, count = run_plain_conversion(work, files, turn)
                ratios.append(seconds / plain)
                ours_times.append(seconds)
                plain_times.append(plain)
                peaks.append((peak, plain_peak))
                starts.append(office_starts)
                dones.append(done)
                converted.append(count)
                print("  --jobs %d, pair %d: %.1f s against %.1f s (%.2fx), %d office starts"
                      % (jobs, len(ratios), seconds, plain, seconds / plain, office_starts), file=sys.stderr)
            rows.append((jobs, statistics.median(ratios), ratios, statistics.median(ours_times),
                         statistics.median(plain_times), max(p[0] for p in peaks), max(p[1] for p in peaks),
                         max(starts), min(dones), min(converted)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("Batch: %s (%.1f MB, %d files), %d pairs in turns per row\n" % (origin, megabytes, len(files), pairs))
    print("| workers | ratio (median) | ratios of the pairs | quorvex-repair (median) | `soffice --convert-to docx` "
          "(median) | office starts | peak memory, largest process (ours / soffice) | Done / converted |")
    print("|---|---|---|---|---|---|---|---|")
    for jobs, ratio, ratios, ours, plain, peak, plain_peak, starts, done, count in rows:
        print("| %d | %.2fx | %s | %.1f s | %.1f s | %d | %.0f / %.0f MiB | %d / %d of %d |"
              % (jobs, ratio, ", ".join("%.2f" % r for r in ratios), ours, plain, starts, peak, plain_peak,
                 done, count, len(documents)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--skip-engines", action="store_true", help="leave out the engine table")
    parser.add_argument("--skip-batch", action="store_true", help="leave out the office batch")
    parser.add_argument("--sizes", default="16,256,1024", help="input sizes in MiB for the engine table")
    parser.add_argument("--pairs", type=int, default=3, help="pairs of runs in turns per number of workers")
    parser.add_argument("--jobs", default="1,2", help="numbers of workers to measure the batch with")
    options = parser.parse_args()
    build("engine_bench", "quorvex-repair")
    if not options.skip_engines:
        engines([int(s) for s in options.sizes.split(",")])
        print()
    if not options.skip_batch:
        if shutil.which("soffice") is None:
            print("soffice is not installed: no batch (scripts/install-deps installs it)", file=sys.stderr)
            return 1
        batch(options.pairs, [int(j) for j in options.jobs.split(",")])
    return 0


if __name__ == "__main__":
    sys.exit(main())
