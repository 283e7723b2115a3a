#!/usr/bin/env python3
"""Recovery benchmark: how much of a document comes back from each kind of damage.

For every healthy input it makes damaged copies (a fixed table of damage modes, seeded),
repairs them with quorvex-repair, converts every output document to text with LibreOffice
(plain-text copies are read directly), and scores the words recovered against the words of
the healthy original (LibreOffice's text of it):

  recall (union)  multiset overlap of all outputs' words with the original's / original words
  recall (best)   the same for the single best output
  noise           recovered words (union) that the original does not have / recovered words
  LibreOffice     recall of LibreOffice opening the damaged file on its own
  pictures        distinct picture files recovered (by content) / pictures in the original
  in the bytes    original words still present in the damaged bytes (8-bit or UTF-16): the
                  most any salvage could recover
  in text sectors the same, counting only the sectors that the text salvage reads as text
                  (no byte of 0xB1 to 0xE0 at positions 56 to 400): the most it can recover
                  when the document's own structure is lost

  bench/recovery/recovery.py [--corpus] [--limit N] [--repair PATH] [--out DIR]

Without --corpus (or when ../shared/corpus is missing) it runs over samples/letter.doc and
samples/letter.docx; with it, over ../shared/corpus (doc and docx). Results are printed as
Markdown tables. Without --repair it builds build/release's quorvex-repair first.
"""
import argparse
import collections
import hashlib
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from release_build import BUILD, ROOT, build  # noqa: E402

WORD = re.compile(r"\w+", re.UNICODE)


# ---- damage modes: each takes the healthy bytes and a seeded random source -------------

def truncate(fraction):
    return lambda data, rng: data[: int(len(data) * fraction)]


def zero_header(data, rng):
    return bytes(512) + data[512:]


def doc_sector_numbers(data, offset, count):
    return [n for n in struct.unpack_from("<%di" % count, data, offset) if n >= 0]


def overwrite_sectors(sectors_of):
    def damage(data, rng):
        out = bytearray(data)
        for sector in sectors_of(data):
            start = (sector + 1) * 512
            if start + 512 <= len(out):
                out[start:start + 512] = bytes(rng.randrange(256) for _ in range(512))
        return bytes(out)
    return damage


def fat_sectors(data):
    return doc_sector_numbers(data, 0x4C, 109)


def difat_array(data, rng):
    return data[:0x4C] + b"\xff" * 436 + data[0x200:]


def directory_sectors(data):
    return [struct.unpack_from("<i", data, 0x30)[0]]


def zero_block(data, rng):
    middle = len(data) // 2 // 4096 * 4096
    return data[:middle] + bytes(4096) + data[middle + 4096:]


def flip_bytes(data, rng):
    out = bytearray(data)
    for _ in range(max(1, len(out) // 1000)):
        out[rng.randrange(len(out))] ^= 0xFF
    return bytes(out)


def prepend_garbage(data, rng):
    return bytes(rng.randrange(256) for _ in range(1000)) + data


def cut_central_directory(data, rng):
    at = data.find(b"PK\x01\x02")
    return data[:at] if at > 0 else data


def zero_first_local_header(data, rng):
    return bytes(30) + data[30:]


def corrupt_document_xml(data, rng):
    at = data.find(b"word/document.xml")
    if at < 0:
        return data
    out = bytearray(data)
    start = at + len(b"word/document.xml") + 20
    for _ in range(8):
        position = start + rng.randrange(200)
        if position < len(out):
            out[position] ^= 0x55
    return bytes(out)


DOC_MODES = [
    ("truncated at 75%", truncate(0.75)), ("truncated at 50%", truncate(0.5)), ("truncated at 25%", truncate(0.25)),
    ("zeroed header sector", zero_header), ("overwritten FAT sectors", overwrite_sectors(fat_sectors)),
    ("overwritten DIFAT", difat_array), ("overwritten directory sector", overwrite_sectors(directory_sectors)),
    ("zeroed 4 KiB block", zero_block), ("random byte flips (0.1%)", flip_bytes), ("prepended garbage", prepend_garbage),
]
DOCX_MODES = [
    ("truncated at 90%", truncate(0.9)), ("truncated at 75%", truncate(0.75)), ("truncated at 50%", truncate(0.5)),
    ("cut central directory", cut_central_directory), ("zeroed first local header", zero_first_local_header),
    ("corrupted document.xml data", corrupt_document_xml), ("random byte flips (0.1%)", flip_bytes),
    ("prepended garbage", prepend_garbage),
]
SEED = 20261213


# ---- scoring ---------------------------------------------------------------------------

def words(text):
    return collections.Counter(w.lower() for w in WORD.findall(text))


def office_texts(paths, workdir):
    """LibreOffice's text of each document, converted in one office run."""
    texts = {}
    if not paths:
        return texts
    stage = Path(tempfile.mkdtemp(dir=workdir))
    copies = []
    for i, path in enumerate(paths):
        copy = stage / ("in%d%s" % (i, Path(path).suffix.lower() or ".doc"))
        shutil.copyfile(path, copy)
        copies.append(copy)
    subprocess.run(["soffice", "-env:UserInstallation=file://%s/profile" % workdir, "--headless", "--norestore",
                    "--convert-to", "txt:Text (encoded):UTF8", "--outdir", str(stage / "txt")] + [str(c) for c in copies],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=1800)
    for path, copy in zip(paths, copies):
        txt = stage / "txt" / (copy.stem + ".txt")
        texts[path] = txt.read_text("utf-8", "replace") if txt.exists() else ""
    return texts


def words_in_bytes(data):
    """The words a raw byte scan could see: 8-bit text and UTF-16 text, both."""
    found = words(data.decode("latin-1"))
    for start in (0, 1):
        found |= words(data[start:].decode("utf-16-le", "replace"))
    return found


def overlap(found, original):
    return sum(min(count, original[w]) for w, count in found.items())


def pictures_in_original(path):
    if zipfile.is_zipfile(path):
        with zipfile.ZipFile(path) as package:
            return {hashlib.sha256(package.read(n)).hexdigest() for n in package.namelist() if n.startswith("word/media/")}
    return None


def pictures_in(folder):
    """Distinct picture files recovered, by content (compared with the original's by hash, so
    a match is a picture that decodes as the original's does, whatever its format)."""
    found = set()
    for sub in ("pictures", "Media"):
        for picture in (folder / sub).glob("*") if (folder / sub).is_dir() else []:
            found.add(hashlib.sha256(picture.read_bytes()).hexdigest())
    return found


def text_sectors(data):
    """The 512-byte sectors the text salvage reads as text in mode 0: those without a byte of
    0xB1 to 0xE0 at positions 56 to 400 (the others count as binary data and are dropped)."""
    kept = bytearray()
    for offset in range(0, len(data) - 511, 512):
        sector = data[offset:offset + 512]
        if not any(0xB1 <= b <= 0xE0 for b in sector[56:401]):
            kept += sector
    return bytes(kept)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--corpus", action="store_true", help="run over ../shared/corpus")
    parser.add_argument("--limit", type=int, default=0, help="at most N documents of each kind")
    parser.add_argument("--repair", default=None, help="the quorvex-repair to run (default: build/release's, built first)")
    parser.add_argument("--out", default=None, help="work folder (default: a new temporary folder)")
    options = parser.parse_args()

    if options.repair is None:
        build("quorvex-repair")
        options.repair = str(BUILD / "src/cli/quorvex-repair")
    if options.corpus and not (ROOT.parent / "shared/corpus").is_dir():
        print("../shared/corpus is missing: running over the samples instead", file=sys.stderr)
        options.corpus = False
    if options.corpus:
        kinds = {"doc": sorted((ROOT.parent / "shared/corpus/doc").glob("*.doc")),
                 "docx": sorted((ROOT.parent / "shared/corpus/docx").glob("*.doc[xm]"))}
    else:
        kinds = {"doc": [ROOT / "samples/letter.doc"], "docx": [ROOT / "samples/letter.docx"]}
    if options.limit:
        kinds = {k: v[: options.limit] for k, v in kinds.items()}
    work = Path(options.out or tempfile.mkdtemp(prefix="quorvex-recovery-"))
    work.mkdir(parents=True, exist_ok=True)

    originals = [p for paths in kinds.values() for p in paths]
    original_texts = office_texts(originals, work)
    rows = collections.defaultdict(lambda: collections.defaultdict(list))
    per_document = collections.defaultdict(lambda: collections.defaultdict(list))
    for kind, paths in kinds.items():
        modes = DOC_MODES if kind == "doc" else DOCX_MODES
        for original in paths:
            reference = words(original_texts[original])
            if sum(reference.values()) == 0:
                continue
            reference_pictures = pictures_in_original(original)
            damaged_dir = work / "damaged" / original.name
            damaged_dir.mkdir(parents=True, exist_ok=True)
            damaged = []
            for number, (mode, damage) in enumerate(modes):
                rng = random.Random("%d-%s-%d" % (SEED, original.name, number))
                target = damaged_dir / ("%02d-%s" % (number, original.name))
                target.write_bytes(damage(original.read_bytes(), rng))
                damaged.append((mode, target))
            out = work / "out" / original.name
            shutil.rmtree(out, ignore_errors=True)
            out.mkdir(parents=True)
            subprocess.run([options.repair, "-o", str(out)] + [str(t) for _, t in damaged],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=3600)
            alone = office_texts([t for _, t in damaged], work)
            documents = {}
            for mode, target in damaged:
                folder = out / "Rec" / target.name
                outputs = [p for p in folder.rglob("*") if p.is_file() and p.parent.name not in ("pictures", "Media")]
                documents[target] = outputs
            converted = office_texts([p for outs in documents.values() for p in outs if p.suffix != ".txt"], work)
            for mode, target in damaged:
                per_output = []
                for output in documents[target]:
                    text = output.read_text("utf-8", "replace") if output.suffix == ".txt" else converted.get(output, "")
                    per_output.append(words(text))
                union = collections.Counter()
                for found in per_output:
                    union |= found
                total = sum(reference.values())
                recalled = overlap(union, reference) / total
                best = max((overlap(f, reference) / total for f in per_output), default=0.0)
                noise = (sum(union.values()) - overlap(union, reference)) / max(1, sum(union.values()))
                baseline = overlap(words(alone.get(target, "")), reference) / total
                # A package's text is deflated: its raw bytes say nothing of what could come back.
                ceiling = overlap(words_in_bytes(target.read_bytes()), reference) / total if kind == "doc" else None
                in_text_sectors = (overlap(words_in_bytes(text_sectors(target.read_bytes())), reference) / total
                                   if kind == "doc" else None)
                pictures = pictures_in(out / "Rec" / target.name)
                picture_score = (len(pictures & reference_pictures) / len(reference_pictures)
                                 if reference_pictures else None)
                per_document[original.name]["union"].append(recalled)
                if ceiling is not None:
                    per_document[original.name]["ceiling"].append(ceiling)
                    per_document[original.name]["text sectors"].append(in_text_sectors)
                row = rows[(kind, mode)]
                row["union"].append(recalled)
                row["best"].append(best)
                row["noise"].append(noise)
                row["office"].append(baseline)
                if ceiling is not None:
                    row["ceiling"].append(ceiling)
                    row["text sectors"].append(in_text_sectors)
                if picture_score is not None:
                    row["pictures"].append(picture_score)

    def mean(values):
        return "%.2f" % (sum(values) / len(values)) if values else "-"

    print("| kind | damage | documents | in the bytes | in text sectors | recall (union) | recall (best output) | noise "
          "| LibreOffice alone | pictures |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for (kind, mode), row in rows.items():
        print("| %s | %s | %d | %s | %s | %s | %s | %s | %s | %s |" % (
            kind, mode, len(row["union"]), mean(row["ceiling"]), mean(row["text sectors"]), mean(row["union"]),
            mean(row["best"]), mean(row["noise"]), mean(row["office"]), mean(row["pictures"])))
    print("\nPer document, over all damage modes:\n")
    print("| document | in the bytes | in text sectors | recall (union) |")
    print("|---|---|---|---|")
    for name, row in per_document.items():
        print("| %s | %s | %s | %s |" % (name, mean(row["ceiling"]), mean(row["text sectors"]), mean(row["union"])))
    print("\nwork folder: %s" % work, file=sys.stderr)


if __name__ == "__main__":
    main()
