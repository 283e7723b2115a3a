#!/usr/bin/env python3
"""Recovery benchmark: how much of a document comes back from each kind of damage.

For every healthy input it makes damaged copies (a fixed table of damage modes, seeded),
repairs them with quorvex-repair, converts every output document to text with LibreOffice
(plain-text copies are read directly), and scores the words recovered against the words of
the healthy original (LibreOffice's text of it):

  recall (union)  multiset overlap of all outputs' words with the original's / original words
  recall (best)   the same for the single best output
  noise           recovered words (union) that the original does not have / recovered words;
                  the original's words here are those of all its stories (body, headers,
                  footers, footnotes, endnotes, comments: the w:t text of its .docx, the
                  office's conversion for a .doc), since a recovered footnote is not noise
  noise (best)    the same for the single best output alone (the output a user opens)
  peers           recall of the union of what catdoc and `strings -el`/`strings` give on the
                  same damaged file (.doc only; the tools are installed by this script)
  LibreOffice     recall of LibreOffice opening the damaged file on its own
  pictures        original pictures recovered (by bytes or by decoded pixels) / pictures in
                  the original
  in the bytes    original words still present in the damaged bytes (8-bit or UTF-16; the
                  bytes of UTF-16 text are not read as 8-bit too): the most any salvage could
                  recover
  in text sectors the same, counting only the sectors that the text salvage reads as text
                  (no byte of 0xB1 to 0xE0 at positions 56 to 400): the most it can recover
                  when the document's own structure is lost

A second table scores the pictures per damage mode. The original's pictures are those of the
package's word/media for .docx, and those the office exports for .doc (it converts the healthy
original to .docx and takes word/media). A recovered file matches a picture when its bytes are
the same, or (pixels) when both decode to the same pixels. foremost carves the same damaged
files beside us; foremost and the image decoder (python3-pil) are installed by the benchmark's
own set-up when missing. For .docx, 7z and bsdtar extract the same damaged packages beside us:
every file either extracts counts as its recovered pictures.

Two more tables take the rows whose damage left what a repair reads its document from: for
.doc, the damaged bytes still hold the FIB and the table stream; for .docx, every stored byte of
the main document part (the modes that cut or shift a package around an intact main part).

  recall (best) / noise (best)  recall and noise of the single output with the best recall
  recall / noise (open first)   the same for the output the program's report names to open first
  7z + LibreOffice / zip -FF + LibreOffice  recall of the damaged package as 7-Zip extracts it
                  (repacked) or as `zip -FF` fixes it, opened by LibreOffice (.docx only)

  bench/recovery/recovery.py [--corpus] [--kind doc|docx] [--limit N] [--repair PATH] [--out DIR]

Beside the .docx inputs, packages made from samples/letter.docx are damaged too: its main part
named word/document2.xml, with a workbook stored in it, in the strict vocabulary, and under a
name without an extension. 7z, zip and bsdtar are installed by the benchmark itself when missing.

Without --corpus (or when ../shared/corpus is missing) it runs over samples/letter.doc and
samples/letter.docx; with it, over ../shared/corpus (doc and docx). Results are printed as
Markdown tables. Without --repair it builds build/release's quorvex-repair first.
"""
import argparse
import collections
import hashlib
import html
import io
import json
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import zipfile
from concurrent.futures import ThreadPoolExecutor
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


def convert_to_text(files, outdir, profile, timeout):
    """One office run converting files to text; False when it had to be killed."""
    process = subprocess.Popen(["soffice", "-env:UserInstallation=file://%s" % profile, "--headless", "--norestore",
                                "--convert-to", "txt:Text (encoded):UTF8", "--outdir", str(outdir)] + [str(f) for f in files],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        process.wait(timeout=timeout)
        return True
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)  # the office and what it started
        process.wait()
        return False


def office_texts(paths, workdir, profile):
    """LibreOffice's text of each document, converted in one office run. Damaged files can make
    the office hang: then each file is converted alone, and one that still hangs has no text."""
    texts = {}
    if not paths:
        return texts
    stage = Path(tempfile.mkdtemp(dir=workdir))
    copies = []
    for i, path in enumerate(paths):
        copy = stage / ("in%d%s" % (i, staging_suffix(path)))
        shutil.copyfile(path, copy)
        copies.append(copy)
    if not convert_to_text(copies, stage / "txt", profile, timeout=120 + 20 * len(copies)):
        for copy in copies:
            if not (stage / "txt" / (copy.stem + ".txt")).exists():
                convert_to_text([copy], stage / "txt", profile, timeout=60)
    for path, copy in zip(paths, copies):
        txt = stage / "txt" / (copy.stem + ".txt")
        texts[path] = txt.read_text("utf-8", "replace") if txt.exists() else ""
    shutil.rmtree(stage, ignore_errors=True)
    return texts


PRINTABLE_LOW = bytes(1 if 0x20 <= b < 0x7F or b >= 0xA0 else 0 for b in range(256))
ZERO_HIGH = bytes(1 if b == 0 else 0 for b in range(256))
ALPHABET_HIGH = bytes(1 if 0x03 <= b <= 0x06 else 0 for b in range(256))  # Greek to Arabic


def utf16_text_stretches(data):
    """Where the bytes read as UTF-16 text, at either parity: three or more units in a row, each
    a printable Latin-1 character or a letter from Greek to Arabic."""
    for parity in (0, 1):
        units = (len(data) - parity) // 2
        low, high = data[parity:parity + 2 * units:2], data[parity + 1:parity + 2 * units:2]
        as_int = lambda mask: int.from_bytes(mask, "big")
        text = (as_int(low.translate(PRINTABLE_LOW)) & as_int(high.translate(ZERO_HIGH))) \
            | as_int(high.translate(ALPHABET_HIGH))
        for run in re.finditer(rb"\x01{3,}", text.to_bytes(units, "big")):
            yield parity + 2 * run.start(), parity + 2 * run.end()


def words_in_bytes(data):
    """The words a raw byte scan could see: 8-bit text and UTF-16 text, both. The 8-bit reading
    leaves out the bytes of UTF-16 text, whose every Latin letter (and every low byte of a
    Cyrillic one) would read as a one-letter word between zero bytes."""
    eight_bit = bytearray(data)
    for start, end in utf16_text_stretches(data):
        eight_bit[start:end] = b" " * (end - start)
    found = words(eight_bit.decode("latin-1"))
    for start in (0, 1):
        found |= words(data[start:].decode("utf-16-le", "replace"))
    return found


def overlap(found, original):
    return sum(min(count, original[w]) for w, count in found.items())


def noise_share(found, known):
    """The share of found words that the original has nowhere, in no story of it."""
    size = sum(found.values())
    return (size - overlap(found, known)) / max(1, size)


# ---- pictures ------------------------------------------------------------------------

PICTURE_TYPES = "jpg,gif,png,bmp"  # what foremost carves here: its picture formats
SIGNATURES = [(b"\x89PNG\r\n\x1a\n", "png"), (b"\xff\xd8\xff", "jpg"), (b"GIF8", "gif"), (b"BM", "bmp"),
              (b"II*\x00", "tif"), (b"MM\x00*", "tif"), (b"\xd7\xcd\xc6\x9a", "wmf")]


def set_up_picture_tools():
    """Installs foremost and the image decoder for the picture table when they are missing (Debian
    packages; the product itself needs neither). Without them those columns show '-'."""
    missing = [package for package, present in (("foremost", shutil.which("foremost")), ("python3-pil", pil()))
               if not present]
    if not missing:
        return
    command = ["apt-get", "install", "-y", "--no-install-recommends"] + missing
    if os.geteuid() != 0:
        command = ["sudo"] + command
    print("installing %s for the picture table" % ", ".join(missing), file=sys.stderr)
    if subprocess.run(command, stdout=subprocess.DEVNULL, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive")).returncode:
        print("could not install %s: their columns show '-'" % ", ".join(missing), file=sys.stderr)


def pil():
    """Whether the image decoder can be imported: from this Python's own packages, or from
    Debian's python3-pil when this Python is of the same version (a Python of its own, as
    pyenv's, does not look there)."""
    try:
        import PIL.Image  # noqa: F401
        return True
    except ImportError:
        debian = Path("/usr/lib/python3/dist-packages")
        tag = "cpython-%d%d" % sys.version_info[:2]
        if str(debian) in sys.path or not any((debian / "PIL").glob("_imaging.%s*.so" % tag)):
            return False
        sys.path.append(str(debian))
        return pil()


def picture_format(data):
    if data[:4] == b"\x01\x00\x00\x00" and data[40:44] == b" EMF":
        return "emf"
    return next((kind for signature, kind in SIGNATURES if data.startswith(signature)), "")


def pixel_key(data):
    """A hash of the decoded pixels (first frame), or None when the bytes do not decode."""
    if not pil():
        return None
    import io
    import PIL.Image
    try:
        with PIL.Image.open(io.BytesIO(data)) as image:
            rgba = image.convert("RGBA")
            return hashlib.sha256(repr(rgba.size).encode() + rgba.tobytes()).hexdigest()
    except Exception:  # any decoder error: a file that does not decode
        return None


def picture_identities(blobs):
    """(bytes hash, pixels hash) of each distinct picture."""
    seen = {}
    for data in blobs:
        digest = hashlib.sha256(data).hexdigest()
        if digest not in seen:
            seen[digest] = (digest, pixel_key(data))
    return list(seen.values())


def healthy_package(path, workdir, profile, stage):
    """The healthy original as a .docx package: itself, or the office's conversion of a .doc
    into stage (None when the office could not convert it)."""
    # zipfile.is_zipfile would take a compound file holding an end-of-archive record for a package.
    with open(path, "rb") as original:
        if original.read(8) != b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1":
            return path
    copy = stage / "original.doc"
    shutil.copyfile(path, copy)
    converted = stage / "out" / "original.docx"
    # An office on a new profile may end its first start without converting: one more try.
    for _ in range(2):
        process = subprocess.Popen(["soffice", "-env:UserInstallation=file://%s" % profile, "--headless",
                                    "--norestore", "--convert-to", "docx:MS Word 2007 XML", "--outdir",
                                    str(stage / "out"), str(copy)],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            process.wait(timeout=180)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        if converted.exists():
            return converted
    return None


PACKAGE_TEXT = re.compile(r"<w:t(?:\s[^>]*)?>([^<]*)</w:t>|(</w:p>|<w:tab/>|<w:br/>|<w:cr/>)")


def package_words(package):
    """Every word of a package's Word parts: the body, headers, footers, footnotes, endnotes and
    comments (LibreOffice's text of a document holds the body alone). Runs of one paragraph join
    without a break, so a word split over two runs stays one word."""
    found = collections.Counter()
    with zipfile.ZipFile(package) as archive:
        for name in archive.namelist():
            if not (name.startswith("word/") and name.endswith(".xml")):
                continue
            pieces = []
            for match in PACKAGE_TEXT.finditer(archive.read(name).decode("utf-8", "replace")):
                pieces.append(html.unescape(match.group(1)) if match.group(1) is not None else "\n")
            found.update(words("".join(pieces)))
    return found


def healthy_media_and_words(path, workdir, profile):
    """The pictures the office exports from a healthy document (word/media of its .docx) and
    the words of all its stories."""
    stage = Path(tempfile.mkdtemp(dir=workdir))
    try:
        package = healthy_package(path, workdir, profile, stage)
        if package is None:
            return [], collections.Counter()
        with zipfile.ZipFile(package) as archive:
            media = [archive.read(n) for n in archive.namelist() if n.startswith("word/media/")]
        return media, package_words(package)
    finally:
        shutil.rmtree(stage, ignore_errors=True)


def picture_files(folder, subfolders=("pictures", "Media")):
    """The files of a repair's picture folders (or, with no subfolders, every file below folder)."""
    roots = [folder / sub for sub in subfolders] if subfolders else [folder]
    return [p for root in roots if root.is_dir() for p in sorted(root.rglob("*")) if p.is_file()]


def run_foremost(damaged, workdir):
    """foremost's picture files for each damaged file (None when foremost is missing)."""
    if not shutil.which("foremost"):
        return {target: None for target in damaged}
    found = {}
    for target in damaged:
        out = Path(tempfile.mkdtemp(dir=workdir)) / "out"
        subprocess.run(["foremost", "-t", PICTURE_TYPES, "-i", str(target), "-o", str(out)], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=600)
        found[target] = [p.read_bytes() for p in picture_files(out, ()) if p.name != "audit.txt"]
        shutil.rmtree(out.parent, ignore_errors=True)
    return found


def picture_recall(reference, blobs):
    """(by bytes, by bytes or pixels): the share of the reference's pictures among blobs."""
    if blobs is None:
        return None, None
    found = picture_identities(blobs)
    digests = {d for d, _ in found}
    pixels = {p for _, p in found if p}
    by_bytes = sum(1 for d, _ in reference if d in digests)
    by_pixels = sum(1 for d, p in reference if d in digests or (p and p in pixels))
    return by_bytes / len(reference), by_pixels / len(reference)


def picture_columns(reference, recovered_folder, foremost_blobs, archive_blobs):
    """The picture columns of one damaged file's row (none when the original has no pictures).
    archive_blobs: per archive tool, the files it extracted (.docx only)."""
    if not reference:
        return {}
    files = picture_files(recovered_folder)
    blobs = [f.read_bytes() for f in files]
    by_bytes, by_pixels = picture_recall(reference, blobs)
    foremost_bytes, foremost_pixels = picture_recall(reference, foremost_blobs)
    columns = {"pictures": by_pixels, "pictures (bytes)": by_bytes,
               "picture files": len(files), "duplicate pictures": len(blobs) - len(set(blobs)),
               "wrong extension": sum(1 for f, b in zip(files, blobs) if picture_format(b) != f.suffix[1:].lower())}
    if foremost_pixels is not None:
        columns.update({"foremost": foremost_pixels, "foremost (bytes)": foremost_bytes})
    for tool, blobs in (archive_blobs or {}).items():
        tool_bytes, tool_pixels = picture_recall(reference, blobs)
        # Named apart from the text columns of the same tools ("7z" is 7z + LibreOffice's text).
        columns.update({tool + " pictures": tool_pixels, tool + " pictures (bytes)": tool_bytes})
    return columns


def print_picture_table(rows):
    selected_rows = [r for r in rows if "pictures" in r]
    if not selected_rows:
        return
    by_mode = collections.OrderedDict()
    for row in selected_rows:
        by_mode.setdefault((row["kind"], row["mode"]), []).append(row)
    order = {(kind, mode): i for kind, modes in (("doc", DOC_MODES), ("docx", DOCX_MODES)) for i, (mode, _) in enumerate(modes)}

    def mean(selected, key):
        values = [r[key] for r in selected if r.get(key) is not None]
        return "%.2f" % (sum(values) / len(values)) if values else "-"

    def total(selected, key):
        return str(sum(r.get(key, 0) for r in selected))

    print("\nPictures (recall over the original's pictures; by pixels counts a byte match too):\n")
    print("| kind | damage | documents | recall (bytes) | recall (pixels) | foremost (bytes) | foremost (pixels) "
          "| 7z (bytes) | 7z (pixels) | bsdtar (bytes) | bsdtar (pixels) | files | duplicates | wrong extension |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for (kind, mode), selected in sorted(by_mode.items(), key=lambda item: (item[0][0], order[item[0]])):
        print("| %s | %s | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            kind, mode, len(selected), mean(selected, "pictures (bytes)"), mean(selected, "pictures"),
            mean(selected, "foremost (bytes)"), mean(selected, "foremost"), mean(selected, "7z pictures (bytes)"),
            mean(selected, "7z pictures"), mean(selected, "bsdtar pictures (bytes)"), mean(selected, "bsdtar pictures"),
            total(selected, "picture files"), total(selected, "duplicate pictures"), total(selected, "wrong extension")))


def text_sectors(data):
    """The 512-byte sectors the text salvage reads as text in mode 0: those without a byte of
    0xB1 to 0xE0 at positions 56 to 400 (the others count as binary data and are dropped)."""
    kept = bytearray()
    for offset in range(0, len(data) - 511, 512):
        sector = data[offset:offset + 512]
        if not any(0xB1 <= b <= 0xE0 for b in sector[56:401]):
            kept += sector
    return bytes(kept)


# ---- whether a damaged .doc still holds its FIB and its table stream ----------------------

def compound_stream_pieces(data, wanted, limit):
    """Where the first `limit` bytes of each named stream of a healthy compound file lie, as
    (file offset, length) pieces, by name; streams under the mini-stream cutoff lie in the
    root entry's mini stream. Nothing for a file that is not read so."""
    try:
        sector = 1 << struct.unpack_from("<H", data, 0x1E)[0]
        mini = 1 << struct.unpack_from("<H", data, 0x20)[0]
        directory_start, = struct.unpack_from("<i", data, 0x30)
        cutoff, minifat_start = struct.unpack_from("<Ii", data, 0x38)
        difat_start, difat_count = struct.unpack_from("<iI", data, 0x44)
        fat_sector_list = [n for n in struct.unpack_from("<109i", data, 0x4C) if n >= 0]
        per_sector = sector // 4
        for _ in range(difat_count):
            if difat_start < 0:
                break
            entries = struct.unpack_from("<%di" % per_sector, data, (difat_start + 1) * sector)
            fat_sector_list += [n for n in entries[:-1] if n >= 0]
            difat_start = entries[-1]
        fat = []
        for n in fat_sector_list:
            fat += struct.unpack_from("<%di" % per_sector, data, (n + 1) * sector)

        def chain(start):
            found, seen = [], set()
            while 0 <= start < len(fat) and start not in seen:
                seen.add(start)
                found.append(start)
                start = fat[start]
            return found

        directory = b"".join(data[(n + 1) * sector:(n + 2) * sector] for n in chain(directory_start))
        minifat = []
        for n in chain(minifat_start):
            minifat += struct.unpack_from("<%di" % per_sector, data, (n + 1) * sector)
        root_sectors = chain(struct.unpack_from("<i", directory, 0x74)[0])
        pieces = {}
        for at in range(0, len(directory) - 127, 128):
            length, = struct.unpack_from("<H", directory, at + 0x40)
            name = directory[at:at + max(0, length - 2)].decode("utf-16-le", "replace")
            start, size = struct.unpack_from("<iI", directory, at + 0x74)
            if name not in wanted or name in pieces or directory[at + 0x42] != 2:
                continue
            size = min(size, limit)
            if size < cutoff:
                small = []
                while 0 <= start < len(minifat) and len(small) * mini < size:
                    small.append(start)
                    start = minifat[start]
                found = []
                for n in small:
                    within = n * mini
                    if within // sector < len(root_sectors):
                        found.append(((root_sectors[within // sector] + 1) * sector + within % sector, mini))
                pieces[name] = found
            else:
                pieces[name] = [((n + 1) * sector, sector) for n in chain(start)[: (size + sector - 1) // sector]]
        return pieces
    except (struct.error, IndexError):
        return {}


def structure_survives(original, damaged):
    """True when the damaged bytes still hold, somewhere, every piece of the healthy file's FIB
    (the first 512 bytes of its WordDocument stream) and of its table stream (1Table or
    0Table, the one its FIB names; Word 6/95 documents have none)."""
    pieces = compound_stream_pieces(original, {"WordDocument", "0Table", "1Table"}, 1 << 30)
    if "WordDocument" not in pieces:
        return False
    fib, covered = [], 0
    for at, length in pieces["WordDocument"]:
        if covered >= 512:
            break
        fib.append((at, length))
        covered += length
    if not fib:
        return False
    table = "1Table" if original[fib[0][0] + 0x0B] & 0x02 else "0Table"  # fWhichTblStm
    needed = fib + pieces.get(table, [])
    return all(original[at:at + length] in damaged for at, length in needed)


OFFICE_DOCUMENT_TARGET = re.compile(
    r'<Relationship\b(?=[^>]*\bType="[^"]*/officeDocument")[^>]*\bTarget="/?([^"]+)"')


def main_part_bytes(original):
    """The stored (deflated) bytes of a healthy package's main document part, the target of
    its officeDocument relationship; None when the package does not say."""
    try:
        with zipfile.ZipFile(io.BytesIO(original)) as package:
            found = OFFICE_DOCUMENT_TARGET.search(package.read("_rels/.rels").decode("utf-8", "replace"))
            if not found:
                return None
            info = package.getinfo(found.group(1))
    except (zipfile.BadZipFile, KeyError):
        return None
    at = info.header_offset
    name_length, extra_length = struct.unpack("<HH", original[at + 26:at + 30])
    start = at + 30 + name_length + extra_length
    return original[start:start + info.compress_size]


def main_part_survives(original, damaged):
    """True when the damaged bytes still hold, somewhere, every stored byte of the healthy
    package's main document part."""
    stored = main_part_bytes(original)
    return stored is not None and stored in damaged


# ---- the best single output and the peers ---------------------------------------------

PEER_PACKAGES = {"catdoc": "catdoc", "strings": "binutils"}


def ensure_peer_tools():
    """Installs the peers (Debian's catdoc, and strings from binutils) when missing; the
    benchmark's own set-up, never the project's."""
    missing = [package for tool, package in PEER_PACKAGES.items() if shutil.which(tool) is None]
    if not missing:
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    subprocess.run(sudo + ["apt-get", "install", "-y", "--no-install-recommends"] + missing, check=False,
                   stdout=subprocess.DEVNULL, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    for tool in PEER_PACKAGES:
        if shutil.which(tool) is None:
            print("peer tool %s is missing: its column stays empty" % tool, file=sys.stderr)


def peer_text(command, path):
    try:
        result = subprocess.run(command + [str(path)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=300)
    except (OSError, subprocess.TimeoutExpired):
        return ""
    return result.stdout.decode("utf-8", "replace")


def peer_words(path):
    """The union of the words that catdoc, `strings -el` (UTF-16) and `strings` (8-bit) find."""
    found = collections.Counter()
    for command in (["catdoc", "-d", "utf-8"], ["strings", "-el"], ["strings"]):
        if shutil.which(command[0]):
            found |= words(peer_text(command, path))
    return found


def best_output_scores(per_output, reference, known, total):
    """Recall and noise of the single output with the highest recall (of outputs with the same
    recall, the one with the least noise)."""
    best = max(per_output, key=lambda found: (overlap(found, reference), -noise_share(found, known)),
               default=collections.Counter())
    return {"best": overlap(best, reference) / total, "best noise": noise_share(best, known)}


def outputs_to_open_first(report):
    """Per input, the output the program says to open first (from its --report)."""
    try:
        inputs = json.loads(report.read_text("utf-8"))["inputs"]
    except (OSError, ValueError, KeyError):
        return {}
    chosen = {}
    for entry in inputs:
        for output in entry.get("files", []):
            if output.get("openFirst"):
                chosen[Path(entry["path"])] = Path(entry["outputFolder"]) / output["path"]
    return chosen


TEXT_DOCUMENT = re.compile(r"_(DOC)?TEXT(\(\d+\))?\.docx?$|\.txt$")


def open_first_scores(found, reference, known, total, path=None):
    """Recall and noise of the output the program names to open first: the one a user opens;
    and whether it is a document (re-saved or rebuilt, with formatting), not a text document."""
    return {"first": overlap(found, reference) / total, "first noise": noise_share(found, known),
            "document first": 1.0 if path is not None and not TEXT_DOCUMENT.search(path.name) else 0.0}


# ---- .docx: packages made by the benchmark, peers, and the best output's noise --------

STRICT_NAMES = [
    ("http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties",
     "http://purl.oclc.org/ooxml/officeDocument/relationships/extendedProperties"),
    ("http://schemas.openxmlformats.org/officeDocument/2006/relationships",
     "http://purl.oclc.org/ooxml/officeDocument/relationships"),
    ("http://schemas.openxmlformats.org/wordprocessingml/2006/main", "http://purl.oclc.org/ooxml/wordprocessingml/main"),
    ("http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing",
     "http://purl.oclc.org/ooxml/drawingml/wordprocessingDrawing"),
    ("http://schemas.openxmlformats.org/drawingml/2006/main", "http://purl.oclc.org/ooxml/drawingml/main"),
    ("http://schemas.openxmlformats.org/drawingml/2006/picture", "http://purl.oclc.org/ooxml/drawingml/picture"),
    ("http://schemas.openxmlformats.org/officeDocument/2006/math", "http://purl.oclc.org/ooxml/officeDocument/math"),
]


def staging_suffix(path):
    """The extension a file is given for the office: its own, or from its first bytes."""
    suffix = Path(path).suffix.lower()
    if suffix:
        return suffix
    with open(path, "rb") as f:
        return ".docx" if f.read(2) == b"PK" else ".doc"


DOCX_PEER_PACKAGES = (("7z", "p7zip-full"), ("zip", "zip"), ("bsdtar", "libarchive-tools"))


def ensure_docx_peer_tools():
    """7z, zip and bsdtar for the peer columns, installed here (the project's own set-up never
    needs them)."""
    missing = [package for tool, package in DOCX_PEER_PACKAGES if shutil.which(tool) is None]
    if not missing:
        return True
    command = ["apt-get", "install", "-y", "--no-install-recommends"] + missing
    if os.geteuid() != 0:
        command = ["sudo"] + command
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if result.returncode != 0:
        print("could not install %s: the peer columns stay empty" % " ".join(missing), file=sys.stderr)
    return all(shutil.which(tool) for tool in ("7z", "zip"))


def small_workbook():
    """A stored .xlsx with its own [Content_Types].xml and _rels/.rels, as Word embeds one."""
    import io
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as book:
        book.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/'
                      'package/2006/content-types"><Override PartName="/xl/workbook.xml" ContentType="application/'
                      'vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/></Types>')
        book.writestr("_rels/.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/'
                      'package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/'
                      'officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        book.writestr("xl/workbook.xml", '<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/'
                      'spreadsheetml/2006/main"><sheets/></workbook>')
    return buffer.getvalue()


def rewrite_package(source, target, change):
    """Copies the package member by member; change(name, data) gives (name, data, stored) or None."""
    with zipfile.ZipFile(source) as old, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as new:
        for info in old.infolist():
            changed = change(info.filename, old.read(info.filename))
            if changed:
                name, data, stored = changed
                new.writestr(name, data, zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED)
        extra = change(None, None)
        if extra:
            name, data, stored = extra
            new.writestr(name, data, zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED)


def made_packages(folder):
    """Packages the corpus lacks, made from samples/letter.docx: main part word/document2.xml, a
    stored embedded workbook (after the document's own parts), the strict vocabulary, and a name
    without an extension."""
    folder.mkdir(parents=True, exist_ok=True)
    base = ROOT / "samples/letter.docx"

    def renamed(name, data):
        if name is None:
            return None
        if name in ("[Content_Types].xml", "_rels/.rels"):
            data = data.replace(b"word/document.xml", b"word/document2.xml")
        return name.replace("document.xml", "document2.xml"), data, False

    def with_workbook(name, data):
        return ("word/embeddings/Microsoft_Excel_Worksheet.xlsx", small_workbook(), True) if name is None \
            else (name, data, False)

    def strict(name, data):
        if name is None:
            return None
        if name.endswith((".xml", ".rels")):
            for transitional, strict_name in STRICT_NAMES:
                data = data.replace(transitional.encode(), strict_name.encode())
            if name == "word/document.xml":
                data = data.replace(b"<w:document ", b'<w:document w:conformance="strict" ', 1)
        return name, data, False

    made = []
    for name, change in (("made-document2.docx", renamed), ("made-embedded-workbook.docx", with_workbook),
                         ("made-strict.docx", strict)):
        rewrite_package(base, folder / name, change)
        made.append(folder / name)
    shutil.copyfile(base, folder / "made-no-extension")
    made.append(folder / "made-no-extension")
    return made


ARCHIVE_TOOLS = {"7z": lambda package, folder: ["7z", "x", "-y", "-o%s" % folder, str(package)],
                 "bsdtar": lambda package, folder: ["bsdtar", "-x", "-f", str(package), "-C", str(folder)]}


def extracted_by(tool, damaged, folder):
    """The folder the archive tool extracts the damaged package into (both go on past errors
    and keep what they extracted before one)."""
    extracted = folder / ("%s.%s" % (damaged.name, tool))
    shutil.rmtree(extracted, ignore_errors=True)
    extracted.mkdir(parents=True)
    try:
        subprocess.run(ARCHIVE_TOOLS[tool](damaged, extracted), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL, timeout=600)
    except subprocess.TimeoutExpired:
        pass
    return extracted


def archive_tool_pictures(damaged, workdir):
    """Per archive tool (when installed), every file it extracts from each damaged package: its
    pictures are the files whose bytes or pixels match an original picture, wherever they land."""
    found = {}
    for tool in ARCHIVE_TOOLS:
        if not shutil.which(tool):
            continue
        folder = Path(tempfile.mkdtemp(dir=workdir))
        for target in damaged:
            extracted = extracted_by(tool, target, folder)
            found.setdefault(target, {})[tool] = [p.read_bytes() for p in picture_files(extracted, ())
                                                  if not p.is_symlink()]
        shutil.rmtree(folder, ignore_errors=True)
    return found


def repacked_by_7z(damaged, folder):
    """The damaged package as 7-Zip extracts it (it decodes on past errors), packed again."""
    extracted = extracted_by("7z", damaged, folder)
    target = folder / (damaged.name + "-7z.docx")
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED, strict_timestamps=False) as package:
        for path in sorted(extracted.rglob("*")) if extracted.is_dir() else []:
            if path.is_file():
                # Names 7-Zip made of damaged bytes are kept as far as they are text; damaged
                # times before 1980 are packed as 1980.
                name = path.relative_to(extracted).as_posix().encode("utf-8", "surrogateescape")
                package.write(path, name.decode("utf-8", "replace"))
    shutil.rmtree(extracted, ignore_errors=True)
    return target


def fixed_by_zip(damaged, folder):
    """The damaged package as `zip -FF` fixes it."""
    target = folder / (damaged.name + "-zipFF.docx")
    target.unlink(missing_ok=True)
    # zip adds ".zip" to a name without an extension: it is given a copy that has one.
    source = folder / (damaged.name + "-input.zip")
    shutil.copyfile(damaged, source)
    try:
        subprocess.run(["zip", "-FF", str(source), "--out", str(target)], input=b"y\n" * 64,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    except subprocess.TimeoutExpired:
        target.unlink(missing_ok=True)
    source.unlink(missing_ok=True)
    return target


def docx_peer_recalls(damaged, work, profile, reference, known, total):
    """Per damaged package: the 7z + LibreOffice and zip -FF + LibreOffice recalls and noise."""
    if not PEER_TOOLS:
        return {}
    folder = work / "peers"
    folder.mkdir(parents=True, exist_ok=True)
    made = {}
    for mode, target in damaged:
        made[target] = {"7z": repacked_by_7z(target, folder), "zip -FF": fixed_by_zip(target, folder)}
    texts = office_texts([p for peers in made.values() for p in peers.values() if p.exists()], work, profile)
    found = {}
    for target, peers in made.items():
        found[target] = {}
        for peer, path in peers.items():
            recovered = words(texts.get(path, ""))
            found[target][peer] = overlap(recovered, reference) / total
            found[target][peer + " noise"] = noise_share(recovered, known)
            path.unlink(missing_ok=True)
    return found


def print_docx_table(rows):
    """Per .docx damage mode: ours (union, best output and its noise) beside the peers."""
    selected_rows = [r for r in rows if r["kind"] == "docx"]
    if not selected_rows:
        return

    def mean(values):
        return "%.2f" % (sum(values) / len(values)) if values else "-"

    by_mode = collections.OrderedDict()
    for row in selected_rows:
        by_mode.setdefault(row["mode"], []).append(row)
    order = {mode: i for i, (mode, _) in enumerate(DOCX_MODES)}
    print("\n.docx beside the peers:\n")
    print("| damage | documents | recall (union) | recall (best output) | noise (best output) | LibreOffice alone "
          "| 7z + LibreOffice | noise | zip -FF + LibreOffice | noise |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for mode, selected in sorted(by_mode.items(), key=lambda item: order.get(item[0], 99)):
        values = lambda key: [r[key] for r in selected if key in r]  # noqa: E731
        print("| %s | %d | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            mode, len(selected), mean(values("union")), mean(values("best")), mean(values("best noise")),
            mean(values("office")), mean(values("7z")), mean(values("7z noise")), mean(values("zip -FF")),
            mean(values("zip -FF noise"))))
    made = [r for r in selected_rows if r["document"].startswith("made-")]
    if made:
        print("\nPackages made by the benchmark, over all damage modes:\n")
        print("| document | recall (union) | recall (best output) | noise (best output) | 7z + LibreOffice "
              "| zip -FF + LibreOffice |")
        print("|---|---|---|---|---|---|")
        by_document = collections.OrderedDict()
        for row in made:
            by_document.setdefault(row["document"], []).append(row)
        for name, selected in sorted(by_document.items()):
            values = lambda key: [r[key] for r in selected if key in r]  # noqa: E731
            print("| %s | %s | %s | %s | %s | %s |" % (name, mean(values("union")), mean(values("best")),
                                                      mean(values("best noise")), mean(values("7z")),
                                                      mean(values("zip -FF"))))


PEER_TOOLS = False
MODE_FILTER = []


def score_document(kind, original, reference, work, worker, repair, ours_only=False):
    """Damages one document in every mode, repairs the copies, and scores each: a list of rows."""
    modes = DOC_MODES if kind == "doc" else DOCX_MODES
    work.mkdir(parents=True, exist_ok=True)
    total = sum(reference.values())
    profile = work / ("profile-%d" % worker)
    media, known = healthy_media_and_words(original, work, profile)
    reference_pictures = picture_identities(media)
    known |= reference
    # Each worker's repairs keep their own register of offices, so that they do not wait for
    # one another's.
    runtime = work / ("runtime-%d" % worker)
    runtime.mkdir(mode=0o700, exist_ok=True)
    damaged_dir = work / "damaged" / original.name
    damaged_dir.mkdir(parents=True, exist_ok=True)
    damaged = []
    for number, (mode, damage) in enumerate(modes):
        if MODE_FILTER and not any(part in mode for part in MODE_FILTER):
            continue  # the seed stays the mode's own, so a filtered run damages alike
        rng = random.Random("%d-%s-%d" % (SEED, original.name, number))
        target = damaged_dir / ("%02d-%s" % (number, original.name))
        target.write_bytes(damage(original.read_bytes(), rng))
        damaged.append((mode, target))
    out = work / "out" / original.name
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    report = work / ("report-%d.json" % worker)
    subprocess.run([repair, "-o", str(out), "--report", str(report)] + [str(t) for _, t in damaged],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=3600,
                   env=dict(os.environ, XDG_RUNTIME_DIR=str(runtime)))
    first_outputs = outputs_to_open_first(report)
    others = not ours_only
    alone = office_texts([t for _, t in damaged], work, profile) if others else {}
    foremost = run_foremost([t for _, t in damaged], work) if reference_pictures and others else {}
    archived = (archive_tool_pictures([t for _, t in damaged], work)
                if reference_pictures and kind == "docx" and others else {})
    documents = {}
    for mode, target in damaged:
        folder = out / "Rec" / target.name
        documents[target] = [p for p in folder.rglob("*") if p.is_file() and p.parent.name not in ("pictures", "Media")]
    converted = office_texts([p for outs in documents.values() for p in outs if p.suffix != ".txt"], work, profile)
    peers = docx_peer_recalls(damaged, work, profile, reference, known, total) if kind == "docx" and others else {}
    rows = []
    for mode, target in damaged:
        per_output = []
        opened_first = collections.Counter()
        for output in documents[target]:
            text = output.read_text("utf-8", "replace") if output.suffix == ".txt" else converted.get(output, "")
            per_output.append(words(text))
            if output == first_outputs.get(target):
                opened_first = per_output[-1]
        union = collections.Counter()
        for found in per_output:
            union |= found
        row = {"kind": kind, "document": original.name, "mode": mode,
               "union": overlap(union, reference) / total,
               "noise": noise_share(union, known)}
        if others:
            row["office"] = overlap(words(alone.get(target, "")), reference) / total
        row.update(best_output_scores(per_output, reference, known, total))
        row.update(open_first_scores(opened_first, reference, known, total, first_outputs.get(target)))
        row.update(peers.get(target, {}))
        if kind == "doc":
            # A package's text is deflated: its raw bytes say nothing of what could come back.
            data = target.read_bytes()
            row["ceiling"] = overlap(words_in_bytes(data), reference) / total
            row["structure survives"] = structure_survives(original.read_bytes(), data)
            row["text sectors"] = overlap(words_in_bytes(text_sectors(data)), reference) / total
            if others:
                row["peers"] = overlap(peer_words(target), reference) / total
        if kind == "docx":
            row["main part survives"] = main_part_survives(original.read_bytes(), target.read_bytes())
        row.update(picture_columns(reference_pictures, out / "Rec" / target.name, foremost.get(target),
                                   archived.get(target)))
        rows.append(row)
    shutil.rmtree(out, ignore_errors=True)
    shutil.rmtree(damaged_dir, ignore_errors=True)
    return rows


def print_tables(rows):
    def mean(values):
        return "%.2f" % (sum(values) / len(values)) if values else "-"

    def column(selected, key):
        return [r[key] for r in selected if key in r]

    by_mode = collections.OrderedDict()
    by_document = collections.OrderedDict()
    for row in rows:
        by_mode.setdefault((row["kind"], row["mode"]), []).append(row)
        by_document.setdefault(row["document"], []).append(row)
    order = {(kind, mode): i for kind, modes in (("doc", DOC_MODES), ("docx", DOCX_MODES)) for i, (mode, _) in enumerate(modes)}
    print("| kind | damage | documents | in the bytes | in text sectors | recall (union) | recall (best output) | noise "
          "| noise (best output) | recall (open first) | noise (open first) | peers (catdoc, strings) "
          "| LibreOffice alone | pictures | document opened first |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for (kind, mode), selected in sorted(by_mode.items(), key=lambda item: (item[0][0], order[item[0]])):
        print("| %s | %s | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            kind, mode, len(selected), mean(column(selected, "ceiling")), mean(column(selected, "text sectors")),
            mean(column(selected, "union")), mean(column(selected, "best")), mean(column(selected, "noise")),
            mean(column(selected, "best noise")), mean(column(selected, "first")), mean(column(selected, "first noise")),
            mean(column(selected, "peers")),
            mean(column(selected, "office")), mean(column(selected, "pictures")),
            mean(column(selected, "document first"))))
    def intact_table(title, wanted, flag, columns):
        """Per damage mode, the rows of one kind whose damage left `flag` true."""
        print("\n%s:\n" % title)
        print("| damage | documents | %s |" % " | ".join(header for header, _ in columns))
        print("|---|---|%s" % ("---|" * len(columns)))
        for (kind, mode), selected in sorted(by_mode.items(), key=lambda item: (item[0][0], order[item[0]])):
            intact = [r for r in selected if r.get(flag)]
            if kind == wanted:
                print("| %s | %d | %s |" % (mode, len(intact), " | ".join(mean(column(intact, key)) for _, key in columns)))

    scores = [("recall (best output)", "best"), ("noise (best output)", "best noise"),
              ("recall (open first)", "first"), ("noise (open first)", "first noise")]
    intact_table(".doc inputs whose damaged bytes still hold the FIB and the table stream (the pieces "
                 "the document's structure is read from)", "doc", "structure survives", scores)
    intact_table(".docx inputs whose damaged bytes still hold the main document part's stored bytes whole",
                 "docx", "main part survives", scores + [("document opened first", "document first")])
    print("\nPer document, over all damage modes:\n")
    print("| document | in the bytes | in text sectors | recall (union) | LibreOffice alone |")
    print("|---|---|---|---|---|")
    for name, selected in sorted(by_document.items()):
        print("| %s | %s | %s | %s | %s |" % (name, mean(column(selected, "ceiling")), mean(column(selected, "text sectors")),
                                             mean(column(selected, "union")), mean(column(selected, "office"))))


def benchmark_inputs(corpus, kind=None, limit=0):
    """Whether the corpus is used, and the healthy documents to damage by kind: those of
    ../shared/corpus when asked for and present, else the project's samples."""
    if corpus and not (ROOT.parent / "shared/corpus").is_dir():
        print("../shared/corpus is missing: running over the samples instead", file=sys.stderr)
        corpus = False
    if corpus:
        kinds = {"doc": sorted((ROOT.parent / "shared/corpus/doc").glob("*.doc")),
                 "docx": sorted((ROOT.parent / "shared/corpus/docx").glob("*.doc[xm]"))}
    else:
        kinds = {"doc": [ROOT / "samples/letter.doc"], "docx": [ROOT / "samples/letter.docx"]}
    if kind:
        kinds = {kind: kinds[kind]}
    if limit:
        kinds = {k: v[:limit] for k, v in kinds.items()}
    return corpus, kinds


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--corpus", action="store_true", help="run over ../shared/corpus")
    parser.add_argument("--limit", type=int, default=0, help="at most N documents of each kind")
    parser.add_argument("--kind", choices=("doc", "docx"), default=None, help="only documents of this kind")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2, help="documents worked on at once")
    parser.add_argument("--repair", default=None, help="the quorvex-repair to run (default: build/release's, built first)")
    parser.add_argument("--ours-only", action="store_true", help="score only our outputs: no peers, no "
                        "LibreOffice alone, no foremost (their columns stay empty; they do not depend on our build)")
    parser.add_argument("--out", default=None, help="work folder (default: a new temporary folder); a run "
                        "given the folder of an unfinished one goes on where it stopped")
    parser.add_argument("--modes", default="", help="only the damage modes whose names hold one of these "
                        "comma-separated texts (for example \"flips,corrupted\"); each keeps its own seed")
    options = parser.parse_args()
    global MODE_FILTER
    MODE_FILTER = [part for part in options.modes.split(",") if part]

    if options.repair is None:
        build("quorvex-repair")
        options.repair = str(BUILD / "src/cli/quorvex-repair")
    options.corpus, kinds = benchmark_inputs(options.corpus, options.kind, options.limit)
    set_up_picture_tools()
    if "doc" in kinds:
        ensure_peer_tools()
    work = Path(options.out or tempfile.mkdtemp(prefix="quorvex-recovery-")).resolve()
    work.mkdir(parents=True, exist_ok=True)
    if "docx" in kinds:
        kinds["docx"] = kinds["docx"] + made_packages(work / "made")
        global PEER_TOOLS
        PEER_TOOLS = ensure_docx_peer_tools()

    # Every document's rows are kept as soon as it is done.
    results = work / "results.jsonl"
    rows = [json.loads(line) for line in results.read_text().splitlines()] if results.exists() else []
    done = {row["document"] for row in rows}
    pending = [(kind, path) for kind, paths in kinds.items() for path in paths if path.name not in done]
    originals = [path for _, path in pending]
    original_texts = office_texts(originals, work, work / "profile-0")
    lock = threading.Lock()
    worker_of_thread = {}

    def run(item):
        kind, original = item
        with lock:
            worker = worker_of_thread.setdefault(threading.get_ident(), len(worker_of_thread))
        reference = words(original_texts[original])
        if sum(reference.values()) == 0:
            return
        found = score_document(kind, original, reference, work / ("w%d" % worker), worker, options.repair,
                               options.ours_only)
        with lock:
            with results.open("a") as out:
                for row in found:
                    out.write(json.dumps(row) + "\n")
            rows.extend(found)
            print("%s: done (%d of %d)" % (original.name, len({r["document"] for r in rows}), len(originals) + len(done)),
                  file=sys.stderr)

    with ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        list(pool.map(run, pending))
    print_tables(rows)
    print_picture_table(rows)
    print_docx_table(rows)
    print("\nwork folder: %s" % work, file=sys.stderr)


if __name__ == "__main__":
    main()
