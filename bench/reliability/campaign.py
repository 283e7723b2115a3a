#!/usr/bin/env python3
"""Reliability campaign: the sanitized command line against damaged inputs and hostile faults.

Runs quorvex-repair (built with AddressSanitizer + UBSan) over the documents (the corpus or
the samples) damaged in every mode of the recovery benchmark (its mutators, imported) with
each seed, one run per document and seed, and then under faults on the first documents:

  damaged inputs       the damaged copies alone
  office killed        the run's own soffice.bin killed (SIGKILL) at seeded random moments
  destination full     the destination a 64 KiB file system (needs `unshare -r -m`; else skipped)
  office never answers QUORVEX_SOFFICE is a program that starts and never answers
  SIGINT / SIGTERM / SIGHUP  at the start and in the middle of the run
  kill -9, new run     the program killed outright in the middle, then run again

and writes one row per fault:

  runs            program runs
  inputs          input files in those runs
  crashes         a sanitizer report, or an end by a signal the campaign did not send, or an
                  exit status other than 0, 1 (and 128+signal for a signal sent twice)
  hangs           runs stopped by the campaign's timeout
  false Done      inputs reported "Done" without one output that is whole (a package whose
                  central directory reads, a compound file whose header and directory read,
                  a non-empty text or picture)
  pictures only   inputs reported "Done" whose only outputs are pictures (counted, not faulted)
  litter          runs that left files in the private temporary folder, or office lock or
                  temporary files or files the report does not list in the destination
  sockets left    sockets in /tmp of the run's own offices on which nobody listens any more
                  (a killed run's are swept by a later run once they are a minute old)
  inputs changed  inputs whose bytes differ afterwards
  no summary      runs that ended without the "N repaired, M failed" line or the report
                  (runs ended by SIGKILL excepted)

  bench/reliability/campaign.py [--corpus] [--kind doc|docx] [--limit N] [--seeds N]
                                [--fault-documents N] [--no-faults] [--repair PATH] [--out DIR]

Without --repair it builds build/asan's quorvex-repair (the options of scripts/test) first.
Without --corpus (or when ../shared/corpus is missing) it runs over the samples.
"""
import argparse
import hashlib
import json
import os
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse
import zipfile
from pathlib import Path

sys.dont_write_bytecode = True  # no compiled copies of the benchmarks left in the tree
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "recovery"))
from release_build import ROOT  # noqa: E402
import recovery  # noqa: E402

ASAN_BUILD = ROOT / "build" / "asan"
SUMMARY = re.compile(r"^\d+ repaired, \d+ failed", re.MULTILINE)
LITTER = re.compile(r"^(\.~lock\..*#|lu.*\.tmp)$|\.partial")
FAULTS = ["damaged inputs", "office killed", "destination full", "office never answers",
          "SIGINT at start", "SIGINT mid-run", "SIGTERM at start", "SIGTERM mid-run",
          "SIGHUP at start", "SIGHUP mid-run", "kill -9, new run"]


def build_asan():
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(ASAN_BUILD), "-G", "Ninja", "-DQUORVEX_WERROR=ON",
                    "-DCMAKE_BUILD_TYPE=Debug", "-DQUORVEX_SANITIZE=ON", "-DQUORVEX_BENCH=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(ASAN_BUILD), "-j", "2", "--target", "quorvex-repair"],
                   check=True, stdout=subprocess.DEVNULL)
    return str(ASAN_BUILD / "src/cli/quorvex-repair")


# ---- what a finished run left ------------------------------------------------------------

def whole_compound(data):
    """A compound file whose header reads and whose first directory entry is the root."""
    if len(data) < 1024 or data[:8] != b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1":
        return False
    shift = struct.unpack_from("<H", data, 0x1E)[0]
    if shift not in (9, 12):
        return False
    size = 1 << shift
    directory = struct.unpack_from("<I", data, 0x30)[0]
    at = (directory + 1) * size
    if at + 128 > len(data):
        return False
    return data[at:at + 20].decode("utf-16-le", "replace").startswith("Root Entry") and data[at + 66] == 5


def whole_output(path):
    if not path.is_file() or path.stat().st_size == 0:
        return False
    if path.suffix.lower() not in (".doc", ".docx"):
        return True
    data = path.read_bytes()
    if data[:2] == b"PK":
        try:
            with zipfile.ZipFile(path) as package:
                return len(package.namelist()) > 0
        except (zipfile.BadZipFile, OSError, ValueError):
            return False
    return whole_compound(data)


def single_instance_pipe(profile_url):
    """The name of the pipe with which the office guards a profile: the MD5 digest of the
    profile's URL (UTF-16, no trailing separator), each byte in hexadecimal without a leading zero."""
    digest = hashlib.md5(profile_url.rstrip("/").encode("utf-16-le")).digest()
    return "SingleOfficeIPC_" + "".join("%x" % b for b in digest)


def dead_sockets(pipes):
    """Which of the pipes' sockets in /tmp are left with nobody listening on them."""
    found = set()
    for pipe in pipes:
        path = "/tmp/OSL_PIPE_%d_%s" % (os.geteuid(), pipe)
        if not os.path.exists(path):
            continue
        probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            probe.connect(path)
        except ConnectionRefusedError:
            found.add(os.path.basename(path))
        except OSError:
            pass
        finally:
            probe.close()
    return found


def offices_of(tmpdir, pipes=None):
    """The office processes whose profile lies in tmpdir; their pipes' names go into pipes."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            arguments = Path("/proc/%s/cmdline" % entry).read_bytes().split(b"\0")
        except OSError:
            continue
        names = []
        for argument in arguments:
            text = argument.decode("utf-8", "replace")
            if text.startswith("--accept=pipe,name="):
                names.append(text[len("--accept=pipe,name="):].split(";")[0])
            if text.startswith("-env:UserInstallation=file://"):
                url = text[len("-env:UserInstallation="):]
                if urllib.parse.unquote(url[len("file://"):]).startswith(str(tmpdir)):
                    pids.append(int(entry))
                    names.append(single_instance_pipe(url))
        if pids and pids[-1] == int(entry) and pipes is not None:
            pipes.update(names)
    return pids


# ---- one run -----------------------------------------------------------------------------

class Run:
    """One program run in a folder of its own: inputs, destination, TMPDIR, runtime folder."""

    def __init__(self, repair, folder, inputs, timeout, environment=None):
        self.repair, self.folder, self.timeout = repair, folder, timeout
        shutil.rmtree(folder, ignore_errors=True)
        for sub in ("in", "dest", "tmp", "runtime", "san"):
            (folder / sub).mkdir(parents=True)
        (folder / "runtime").chmod(0o700)
        self.inputs = []
        for name, data in inputs:
            path = folder / "in" / name
            path.write_bytes(data)
            self.inputs.append(path)
        self.digests = {p: hashlib.sha256(p.read_bytes()).hexdigest() for p in self.inputs}
        self.environment = dict(os.environ, TMPDIR=str(folder / "tmp"), XDG_RUNTIME_DIR=str(folder / "runtime"),
                                ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:log_path=%s" % (folder / "san" / "asan"),
                                UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=%s" % (folder / "san" / "ubsan"),
                                LSAN_OPTIONS="suppressions=%s:print_suppressions=0" % (ROOT / "scripts/lsan.supp"))
        self.environment.update(environment or {})
        self.process = None
        self.pipes = set()
        self.sent = []
        self.hung = False
        self.codes = []

    def command(self, destination=None):
        return [self.repair, "-o", str(destination or self.folder / "dest"), "--report", str(self.folder / "report.json")] \
            + [str(p) for p in self.inputs]

    def start(self, command=None):
        self.log = open(self.folder / "log", "ab")
        self.process = subprocess.Popen(command or self.command(), stdout=self.log, stderr=subprocess.STDOUT,
                                        env=self.environment, start_new_session=True)
        self.started = time.monotonic()

    def running(self):
        return self.process.poll() is None

    def log_text(self):
        return (self.folder / "log").read_text("utf-8", "replace")

    def wait_for_log(self, text, limit=300):
        end = time.monotonic() + limit
        while self.running() and time.monotonic() < end:
            if text in self.log_text():
                offices_of(self.folder / "tmp", self.pipes)
                return True
            time.sleep(0.05)
        return False

    def wait_until_signals_are_taken(self, limit=60):
        """Until the program blocks its stop signals: it has reached its first instruction (before
        that, the runtime's own start-up, no program can take a signal)."""
        end = time.monotonic() + limit
        while self.running() and time.monotonic() < end:
            try:
                for line in Path("/proc/%d/status" % self.process.pid).read_text().splitlines():
                    if line.startswith("SigBlk:") and int(line.split()[1], 16) != 0:
                        return True
            except (OSError, ValueError):
                pass
            time.sleep(0.01)
        return False

    def send(self, number):
        if self.running():
            self.sent.append(number)
            os.kill(self.process.pid, number)

    def finish(self):
        # The run's offices are watched while it runs, so that their sockets can be checked after.
        while self.running() and time.monotonic() - self.started < self.timeout:
            offices_of(self.folder / "tmp", self.pipes)
            time.sleep(0.2)
        if self.running():
            self.hung = True
            os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait()
        self.log.close()
        code = self.process.returncode
        self.codes.append(128 - code if code < 0 else code)
        return self.codes[-1]

    def results(self, destination=None):
        """The row counts of this run."""
        destination = destination or self.folder / "dest"
        row = dict.fromkeys(["crashes", "hangs", "false Done", "pictures only", "litter", "sockets left",
                             "inputs changed", "no summary"], 0)
        row["runs"], row["inputs"] = len(self.codes), len(self.inputs)
        row["hangs"] = int(self.hung)
        reports = list((self.folder / "san").iterdir())
        expected = {0, 1} | {128 + s for s in self.sent if self.sent.count(s) > 1 or len(set(self.sent)) > 1}
        if signal.SIGKILL in self.sent:
            expected.add(128 + signal.SIGKILL)
        crashed = reports or any(c not in expected for c in self.codes if not self.hung)
        row["crashes"] = int(bool(crashed))
        self.crash_note = "; ".join([r.name for r in reports] + ["exit %d" % c for c in self.codes if c not in expected])
        killed_last = self.codes and self.codes[-1] == 128 + signal.SIGKILL
        report = None
        if (self.folder / "report.json").exists():
            try:
                report = json.loads((self.folder / "report.json").read_text("utf-8", "replace"))
            except ValueError:
                report = None
        if not killed_last and not self.hung and (report is None or not SUMMARY.search(self.log_text())):
            row["no summary"] = 1
        listed = set()
        for entry in (report or {}).get("inputs", []):
            folder = Path(entry.get("outputFolder") or "/nonexistent")
            if destination != self.folder / "dest":
                folder = Path(str(folder).replace(str(self.folder / "dest"), str(destination), 1))
            files = [folder / f["path"] for f in entry.get("files", [])]
            listed.update(files)
            whole = [f for f in files if whole_output(f)]
            if entry.get("status") == "Done":
                if not whole:
                    row["false Done"] += 1
                elif all(f.parent.name in ("pictures", "Media") for f in whole):
                    row["pictures only"] += 1
        left = [p for p in destination.rglob("*") if p.is_file()]
        litter = [p for p in left if LITTER.search(p.name) or (report is not None and p not in listed)]
        litter += [p for p in (self.folder / "tmp").rglob("*")]
        row["litter"] = int(bool(litter))
        sockets = sorted(dead_sockets(self.pipes))
        row["sockets left"] = len(sockets)
        self.litter_note = ", ".join(str(p) for p in (litter + sockets)[:3])
        row["inputs changed"] = sum(hashlib.sha256(p.read_bytes()).hexdigest() != d for p, d in self.digests.items())
        return row


# ---- the faults --------------------------------------------------------------------------

def plain(run, rng):
    run.start()
    run.finish()


def office_killed(run, rng):
    run.start()
    while run.running() and time.monotonic() - run.started < run.timeout:
        time.sleep(rng.uniform(0.05, 1.5))
        for pid in offices_of(run.folder / "tmp", run.pipes):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    run.finish()


def stop_signal(number, at_start):
    def fault(run, rng):
        run.start()
        if at_start:
            run.wait_until_signals_are_taken()
            time.sleep(rng.uniform(0.0, 0.3))
        else:
            run.wait_for_log("[1/")
            time.sleep(rng.uniform(0.0, 1.0))
        run.send(number)
        run.finish()
    return fault


def killed_then_new_run(run, rng):
    run.start()
    run.wait_for_log("[1/")
    time.sleep(rng.uniform(0.0, 1.0))
    run.send(signal.SIGKILL)
    run.finish()
    shutil.rmtree(run.folder / "dest", ignore_errors=True)
    (run.folder / "dest").mkdir()
    run.start()
    run.finish()


def never_answers(run, rng):
    run.start()
    run.finish()


def destination_full(run, rng):
    """The run inside a user and mount namespace, its destination a 64 KiB tmpfs; what it left
    is copied out before the namespace ends."""
    script = run.folder / "full.sh"
    copy = run.folder / "copy"
    copy.mkdir(exist_ok=True)
    quoted = " ".join("'%s'" % a for a in run.command())
    script.write_text("mount -t tmpfs -o size=64k tmpfs '%s' || exit 100\n%s\nstatus=$?\ncp -a '%s/.' '%s/'\n"
                      "exit $status\n" % (run.folder / "dest", quoted, run.folder / "dest", copy))
    run.start(["unshare", "-r", "-m", "sh", str(script)])
    run.finish()


def can_mount():
    return subprocess.run(["unshare", "-r", "-m", "sh", "-c", "mount -t tmpfs -o size=4k tmpfs /mnt"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


# ---- the campaign ------------------------------------------------------------------------

def damaged_inputs(kind, original, seed):
    modes = recovery.DOC_MODES if kind == "doc" else recovery.DOCX_MODES
    data = original.read_bytes()
    inputs = []
    for number, (mode, damage) in enumerate(modes):
        rng = random.Random("%d-%s-%d-%d" % (recovery.SEED, original.name, number, seed))
        inputs.append(("%02d-s%d-%s" % (number, seed, original.name), damage(data, rng)))
    return inputs


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--corpus", action="store_true", help="run over ../shared/corpus")
    parser.add_argument("--kind", choices=("doc", "docx"), default=None, help="only documents of this kind")
    parser.add_argument("--limit", type=int, default=0, help="at most N documents of each kind")
    parser.add_argument("--seeds", type=int, default=2, help="damage seeds per document")
    parser.add_argument("--fault-documents", type=int, default=2,
                        help="documents of each kind run under each fault (their first seed's damaged copies)")
    parser.add_argument("--no-faults", action="store_true", help="the damaged inputs only")
    parser.add_argument("--timeout", type=int, default=1800, help="seconds before a run counts as hung")
    parser.add_argument("--repair", default=None, help="the quorvex-repair to run (default: build/asan's, built first)")
    parser.add_argument("--out", default=None, help="work folder (default: a new temporary folder); a campaign "
                        "given the folder of an unfinished one goes on where it stopped")
    options = parser.parse_args()

    repair = options.repair or build_asan()
    options.corpus, kinds = recovery.benchmark_inputs(options.corpus, options.kind, options.limit)
    work = Path(options.out or tempfile.mkdtemp(prefix="quorvex-campaign-")).resolve()
    work.mkdir(parents=True, exist_ok=True)
    silent = work / "silent-office"
    silent.write_text("#!/bin/sh\nexec sleep 3600\n")
    silent.chmod(0o755)

    jobs = []  # (fault, kind, document, seed, inputs, action, environment)
    for kind, documents in kinds.items():
        for document in documents:
            for seed in range(1, options.seeds + 1):
                jobs.append(("damaged inputs", document, seed, damaged_inputs(kind, document, seed), plain, None))
        if options.no_faults:
            continue
        for document in documents[: options.fault_documents]:
            inputs = damaged_inputs(kind, document, 1)[:4]
            faults = [("office killed", office_killed, None),
                      ("office never answers", never_answers, {"QUORVEX_SOFFICE": str(silent)}),
                      ("kill -9, new run", killed_then_new_run, None)]
            for name, number in (("SIGINT", signal.SIGINT), ("SIGTERM", signal.SIGTERM), ("SIGHUP", signal.SIGHUP)):
                faults.append(("%s at start" % name, stop_signal(number, True), None))
                faults.append(("%s mid-run" % name, stop_signal(number, False), None))
            if can_mount():
                faults.append(("destination full", destination_full, None))
            else:
                print("destination full: no file system can be mounted here (unshare -r -m): skipped", file=sys.stderr)
            for name, action, environment in faults:
                jobs.append((name, document, 1, inputs, action, environment))

    # Every run's counts are kept as soon as it ends, so that a campaign longer than a sitting
    # goes on where it stopped when given the same work folder.
    results = work / "results.jsonl"
    done = [json.loads(line) for line in results.read_text().splitlines()] if results.exists() else []
    finished = {(row["fault"], row["document"], row["seed"]) for row in done}
    rows = {fault: None for fault in FAULTS}
    notes = []

    def count(fault, found, note):
        total = rows[fault] or dict.fromkeys(found, 0)
        rows[fault] = {k: total[k] + found[k] for k in found}
        if note:
            notes.append(note)

    for row in done:
        count(row["fault"], row["found"], row["note"])
    for number, (fault, document, seed, inputs, action, environment) in enumerate(jobs):
        if (fault, document.name, seed) in finished:
            continue
        run = Run(repair, work / ("run-%d" % number), inputs, options.timeout, environment)
        action(run, random.Random("%s-%s-%d" % (fault, document.name, seed)))
        destination = run.folder / "copy" if action is destination_full else None
        found = run.results(destination)
        note = None
        if any(found[k] for k in ("crashes", "hangs", "false Done", "litter", "sockets left", "inputs changed",
                                  "no summary")):
            note = "%s, %s seed %d (%s): %s%s" % (fault, document.name, seed, run.folder, run.crash_note,
                                                  "; left: " + run.litter_note if found["litter"] or found["sockets left"] else "")
        else:
            shutil.rmtree(run.folder, ignore_errors=True)
        count(fault, found, note)
        with results.open("a") as out:
            out.write(json.dumps({"fault": fault, "document": document.name, "seed": seed, "found": found,
                                  "note": note}) + "\n")
        print("[%d/%d] %s, %s seed %d: %s" % (number + 1, len(jobs), fault, document.name, seed,
                                             ", ".join("%s %d" % (k, v) for k, v in found.items() if v)),
              file=sys.stderr)

    columns = ["runs", "inputs", "crashes", "hangs", "false Done", "pictures only", "litter", "sockets left",
               "inputs changed", "no summary"]
    print("| fault | " + " | ".join(columns) + " |")
    print("|---|" + "---:|" * len(columns))
    total = dict.fromkeys(columns, 0)
    for fault in FAULTS:
        if rows[fault] is None:
            continue
        print("| %s | %s |" % (fault, " | ".join(str(rows[fault][c]) for c in columns)))
        total = {c: total[c] + rows[fault][c] for c in columns}
    print("| **all** | %s |" % " | ".join("**%d**" % total[c] for c in columns))
    for note in notes:
        print("- " + note)
    print("\nwork folder: %s" % work, file=sys.stderr)


if __name__ == "__main__":
    main()
