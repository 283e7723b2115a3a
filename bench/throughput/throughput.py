#!/usr/bin/env python3
"""Throughput benchmark: how fast the engines and a whole batch go, and what memory they need.

1. engines: a whole repair of one input per size (16 MiB, 256 MiB, 1 GiB) with the office
   disabled, for the binary engine (a real document repeated) and the Open XML engine (a
   package of text and a picture): MB/s of input and the peak resident memory of the repair
   (build/release/bench/engine_bench).
2. batch: 20 healthy documents repaired by quorvex-repair with the real LibreOffice (wall
   time, office process starts, peak memory of the process tree) against one
   `soffice --headless --convert-to docx` run over the same files with a new profile.
   The documents are the first 10 .doc and 10 .docx of ../shared/corpus when it is present,
   else 10 copies each of samples/letter.doc and samples/letter.docx.

  bench/throughput/throughput.py [--skip-engines] [--skip-batch] [--sizes 16,256,1024]

Builds build/release first (RelWithDebInfo). Prints Markdown tables.
"""
import argparse
import json
import os
import shutil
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
    if (CORPUS / "doc").is_dir() and (CORPUS / "docx").is_dir():
        docs = sorted((CORPUS / "doc").glob("*.doc"))[:10]
        docxs = sorted((CORPUS / "docx").glob("*.docx"))[:10]
        if len(docs) == 10 and len(docxs) == 10:
            return "the first 10 .doc and 10 .docx of ../shared/corpus", docs + docxs
    return "10 copies each of samples/letter.doc and samples/letter.docx", (
        [ROOT / "samples" / "letter.doc"] * 10 + [ROOT / "samples" / "letter.docx"] * 10)


def timed(command):
    """Wall time (s) and the peak resident memory (MiB) of the largest process of the command's
    tree (the command and the descendants it waited for)."""
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, _, usage = os.wait4(process.pid, 0)
    process.returncode = 0  # reaped above
    return time.monotonic() - start, usage.ru_maxrss / 1024


def batch():
    origin, documents = healthy_documents()
    work = Path(tempfile.mkdtemp(prefix="quorvex-throughput-"))
    try:
        inputs = work / "in"
        inputs.mkdir()
        files = []
        for number, document in enumerate(documents):
            copy = inputs / ("%02d-%s" % (number, document.name))
            shutil.copyfile(document, copy)
            files.append(str(copy))
        megabytes = sum(os.path.getsize(f) for f in files) / 1e6
        (work / "ours").mkdir()
        ours, ours_peak = timed([str(BUILD / "src" / "cli" / "quorvex-repair"), "-o", str(work / "ours"),
                                 "--report", str(work / "report.json")] + files)
        report = json.loads((work / "report.json").read_text())
        done = sum(1 for entry in report["inputs"] if entry["status"] == "Done")
        theirs, theirs_peak = timed(["soffice", "-env:UserInstallation=file://%s/profile" % work, "--headless",
                                     "--convert-to", "docx", "--outdir", str(work / "converted")] + files)
        converted = len(list((work / "converted").glob("*.docx"))) if (work / "converted").is_dir() else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("Batch: %s (%.1f MB)\n" % (origin, megabytes))
    print("| batch of 20 healthy documents | wall time | office starts | peak memory | outcome |")
    print("|---|---|---|---|---|")
    print("| quorvex-repair | %.1f s | %d | %.0f MiB | %d of 20 Done |" % (ours, report["officeStarts"], ours_peak, done))
    print("| soffice --headless --convert-to docx (new profile) | %.1f s | 1 | %.0f MiB | %d of 20 converted |"
          % (theirs, theirs_peak, converted))
    print("\nquorvex-repair takes %.1fx the time of the plain conversion." % (ours / theirs))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--skip-engines", action="store_true", help="leave out the engine table")
    parser.add_argument("--skip-batch", action="store_true", help="leave out the office batch")
    parser.add_argument("--sizes", default="16,256,1024", help="input sizes in MiB for the engine table")
    options = parser.parse_args()
    build("engine_bench", "quorvex-repair")
    if not options.skip_engines:
        engines([int(s) for s in options.sizes.split(",")])
        print()
    if not options.skip_batch:
        if shutil.which("soffice") is None:
            print("soffice is not installed: no batch (scripts/install-deps installs it)", file=sys.stderr)
            return 1
        batch()
    return 0


if __name__ == "__main__":
    sys.exit(main())
