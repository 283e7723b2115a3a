#!/usr/bin/env python3
"""What a perfect search over a damaged deflate block's code tables could give back at best.

For every package of the corpus it makes the recovery benchmark's "corrupted document.xml data"
copy (same seed) and decodes its word/document.xml in several ways, each with the TRUE code
tables of every block (taken from the healthy part), as a table search that always finds them:

  lost      the first block given up, the rest decoded with an empty window (what a decoder that
            cannot read the first block's tables gets at best);
  ceiling   the damaged data decoded as it is, leniently: a code the tables do not hold, a symbol
            out of range, a distance before the output's start or an early end of block gives a
            gap and reading goes on one bit later; each block ends where the healthy one ends;
  resumed   reading given up at a block's first damaged byte and resumed at the first symbol
            after its last one, the skipped output unknown (copies carry the unknown bytes on);
  filled    resumed, with each skipped output byte that lies in a 12-byte run found as it is in
            the package's other XML parts taken from the healthy part (a fill from the same
            writer's other parts, placed right: an upper bound for that idea).

It prints, per package, the damaged bytes in the first block's tables, the words of the healthy
part's text runs, the share of the part that resuming leaves unknown, and the recall and noise of
the text runs of each version (noise: found words the healthy package has nowhere).

With --repair BIN --out DIR each version is also put back into a copy of its package (gaps left
out, unknown bytes as spaces) and, with the benchmark's damaged package ("damaged") and that
package with only the first block's tables made healthy ("tables": a perfect table search in front
of the engine's own mending of the data), repaired by BIN; the best output of each is scored with
the office's text, as bench/recovery/recovery.py scores its outputs.

With --candidates it also tests candidates for the first block's tables on the data after the
damage: the true ones, ones that swap two codes' lengths, and the closest other part's (how many
read to the block's end exactly; how many of those rank above the true ones by their literals).

    python3 bench/recovery/table_ceiling.py [CORPUS_DOCX_FOLDER] [--repair BIN --out DIR] [--candidates]
"""
import argparse
import collections
import html
import importlib.util
import math
import pathlib
import random
import re
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib

HERE = pathlib.Path(__file__).resolve().parent
spec = importlib.util.spec_from_file_location("recovery", HERE / "recovery.py")
rec = importlib.util.module_from_spec(spec)
spec.loader.exec_module(rec)

GAP = 0x00  # a byte no text run holds: it cuts the run it falls in


class Bits:
    def __init__(self, data):
        self.data = data
        self.pos = 0
        self.end = len(data) * 8

    def get(self, n):
        v = 0
        for i in range(n):
            if self.pos >= self.end:
                raise EOFError
            v |= ((self.data[self.pos >> 3] >> (self.pos & 7)) & 1) << i
            self.pos += 1
        return v


def build(lengths):
    counts = [0] * 16
    for l in lengths:
        if l:
            counts[l] += 1
    code, first = 0, [0] * 16
    for b in range(1, 16):
        code = (code + counts[b - 1]) << 1
        first[b] = code
    codes = {}
    for s, l in enumerate(lengths):
        if l:
            codes[(l, first[l])] = s
            first[l] += 1
    return codes


def decode_symbol(bits, codes):
    c = 0
    for l in range(1, 16):
        c = (c << 1) | bits.get(1)
        if (l, c) in codes:
            return codes[(l, c)]
    return None


LB = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258]
LE = [0] * 8 + [1] * 4 + [2] * 4 + [3] * 4 + [4] * 4 + [5] * 4 + [0]
DB = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097,
      6145, 8193, 12289, 16385, 24577]
DE = [0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13]
ORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15]


def read_tables(b):
    hlit = b.get(5) + 257
    hdist = b.get(5) + 1
    hclen = b.get(4) + 4
    cl = [0] * 19
    for i in range(hclen):
        cl[ORDER[i]] = b.get(3)
    cc = build(cl)
    lens = []
    while len(lens) < hlit + hdist:
        s = decode_symbol(b, cc)
        if s < 16:
            lens.append(s)
        elif s == 16:
            lens += [lens[-1]] * (3 + b.get(2))
        elif s == 17:
            lens += [0] * (3 + b.get(3))
        else:
            lens += [0] * (11 + b.get(7))
    return lens[:hlit], lens[hlit:]


def healthy_blocks(data):
    """(type, data start bit, end bit, literal codes, distance codes, stored bytes) of each block."""
    b = Bits(data)
    out = []
    while True:
        final = b.get(1)
        t = b.get(2)
        if t == 0:
            b.pos = (b.pos + 7) & ~7
            n = b.get(16)
            b.get(16)
            out.append((0, b.pos, b.pos + 8 * n, None, None))
            b.pos += 8 * n
        else:
            if t == 1:
                ll, dl = [8] * 144 + [9] * 112 + [7] * 24 + [8] * 8, [5] * 30
            else:
                ll, dl = read_tables(b)
            lc, dc = build(ll), build(dl)
            start = b.pos
            while True:
                s = decode_symbol(b, lc)
                if s == 256:
                    break
                if s > 256:
                    b.get(LE[s - 257])
                    d = decode_symbol(b, dc)
                    b.get(DE[d])
            out.append((t, start, b.pos, lc, dc))
        if final:
            return out


def lenient_block(b, end, lc, dc, out, floor):
    """Decodes up to bit end; floor: the first output byte a copy may read (the window's start)."""
    while b.pos < end:
        start = b.pos
        try:
            s = decode_symbol(b, lc)
            if s is None or s > 285:
                raise ValueError
            if s == 256:
                if b.pos >= end:
                    return
                raise ValueError  # an end of block before the healthy block's end
            if s < 256:
                out.append(s)
                continue
            length = LB[s - 257] + b.get(LE[s - 257])
            d = decode_symbol(b, dc)
            if d is None or d > 29:
                raise ValueError
            dist = DB[d] + b.get(DE[d])
            if dist > len(out) - floor:
                raise ValueError
            for _ in range(length):
                out.append(out[-dist])
        except (ValueError, EOFError):
            if not out or out[-1] != GAP:
                out.append(GAP)
            b.pos = start + 1


def decode(damaged, blocks, give_up_first):
    b = Bits(damaged)
    out = bytearray()
    floor = 0
    for i, (t, start, end, lc, dc) in enumerate(blocks):
        b.pos = start
        if i == 0 and give_up_first:
            out.append(GAP)
            floor = len(out)
            continue
        if t == 0:
            out += damaged[start >> 3:end >> 3]
        else:
            lenient_block(b, end, lc, dc, out, floor)
    return bytes(out)


UNKNOWN = 0x01


def resumed(healthy_data, blocks, damaged_bytes, skipped=None, fill=None):
    """The part as a decoder with the true tables gets it when it gives up at the first damaged
    byte of a block's data and resumes at the first symbol that starts after the block's last
    damaged byte, with what it skipped unknown (UNKNOWN bytes, which copies carry on): the best
    a search for the tables plus a resynchronisation inside the block could give, mending no data.
    skipped, a list, gets the output ranges of the symbols given up (not what copies carry on);
    fill maps output positions of those to the bytes put in their place."""
    fill = fill or {}
    b = Bits(healthy_data)
    out = bytearray()
    for t, start, end, lc, dc in blocks:
        hit = [i for i in damaged_bytes if start <= 8 * i + 7 and 8 * i < end]
        first, last = (8 * min(hit), 8 * max(hit) + 8) if hit else (end, end)
        b.pos = start
        if t == 0:
            out += bytes(UNKNOWN if first <= 8 * (start // 8 + k) < last else healthy_data[start // 8 + k]
                         for k in range((end - start) // 8))
            continue
        while True:
            at = b.pos
            s = decode_symbol(b, lc)
            if s == 256:
                break
            if s < 256:
                lost = at < last and b.pos > first
                if lost and skipped is not None:
                    skipped.append((len(out), len(out) + 1))
                out.append(fill.get(len(out), UNKNOWN) if lost else s)
                continue
            length = LB[s - 257] + b.get(LE[s - 257])
            d = decode_symbol(b, dc)
            dist = DB[d] + b.get(DE[d])
            lost = at < last and b.pos > first  # the symbol holds a damaged bit, or lies between two
            if lost and skipped is not None:
                skipped.append((len(out), len(out) + length))
            for _ in range(length):
                out.append(fill.get(len(out), UNKNOWN) if lost else out[-dist])
    return bytes(out)


def found_elsewhere(healthy, skipped, others, k=12):
    """The bytes of the skipped output ranges that lie in a run of k bytes found as it is in the
    package's other XML parts: what a fill from the same writer's other parts could give at best
    (it assumes the fill is placed right)."""
    fill = {}
    for a, b in skipped:
        for i in range(a, b):
            for j in range(max(0, i - k + 1), i + 1):
                if j + k <= len(healthy) and healthy[j:j + k] in others:
                    fill[i] = healthy[i]
                    break
    return fill


def deflated_xml_parts(data):
    """The deflated data of each XML part, walked by local headers (name: bytes)."""
    parts, at = {}, 0
    while (at := data.find(b"PK\x03\x04", at)) >= 0:
        method, = struct.unpack("<H", data[at + 8:at + 10])
        csize, = struct.unpack("<I", data[at + 18:at + 22])
        nl, xl = struct.unpack("<HH", data[at + 26:at + 30])
        name = data[at + 30:at + 30 + nl].decode("latin-1")
        start = at + 30 + nl + xl
        if method == 8 and name.endswith(".xml"):
            parts[name] = data[start:start + csize] if csize else data[start:]
        at += 4
    return parts


def first_literal_lengths(deflated):
    b = Bits(deflated)
    b.get(1)
    if b.get(2) != 2:
        return None
    lengths = read_tables(b)[0]
    return lengths + [0] * (286 - len(lengths))


def closest_lengths(data, lengths):
    """The share of the literal/length codes the main part's first block uses whose lengths the
    other deflated XML part that agrees most with them holds alike (the best a prior for the
    lengths from the package's other parts could lean on, choosing that part by the truth)."""
    best = 0.0
    for name, deflated in deflated_xml_parts(data).items():
        if name == "word/document.xml":
            continue
        try:
            other = first_literal_lengths(deflated)
        except (EOFError, IndexError, KeyError, TypeError):
            continue
        if other:
            used = [(a, b) for a, b in zip(lengths, other) if a]
            best = max(best, sum(a == b for a, b in used) / len(used))
    return best


def read_from(data, at, end, lc, dc):
    """Decodes from bit at with no window (distances unchecked: what lies before at is unknown):
    the literals read (None for a copy), and whether reading ended on an end of block exactly at
    bit end rather than on a code the tables do not hold or a symbol out of range."""
    b = Bits(data)
    b.pos = at
    literals = []
    try:
        while b.pos < end:
            s = decode_symbol(b, lc)
            if s is None or s > 285:
                break
            if s == 256:
                return literals, b.pos == end
            if s < 256:
                literals.append(s)
                continue
            literals.append(None)
            b.get(LE[s - 257])
            d = decode_symbol(b, dc)
            if d is None or d > 29:
                break
            b.get(DE[d])
    except EOFError:
        pass
    return literals, False


def bigram_score(literals, text):
    """Mean log-likelihood of the literals' byte pairs under the byte pairs of text (smoothed)."""
    pairs = collections.Counter(zip(text, text[1:]))
    singles = collections.Counter(text)
    total, count = 0.0, 0
    for a, b in zip(literals, literals[1:]):
        if a is not None and b is not None:
            total += math.log((pairs[(a, b)] + 0.1) / (singles[a] + 25.6))
            count += 1
    return total / max(1, count)


def swapped(lengths, rng, tries):
    """Tables that swap the lengths of two used codes of different lengths: complete like the true
    ones, with the same lengths as a multiset (the kind of wrong reading that ties)."""
    used = [i for i, n in enumerate(lengths) if n]
    out = []
    for _ in range(tries if len(used) > 1 else 0):
        a, b = rng.sample(used, 2)
        if lengths[a] != lengths[b]:
            other = list(lengths)
            other[a], other[b] = other[b], other[a]
            out.append(other)
    return out


def candidate_tests(data, comp, dcomp, blocks, rng, stats):
    """How well the whole data after the damage tells the true tables of the first block from
    wrong ones: a candidate passes when, from one of 64 bit offsets after the last damaged byte,
    it reads to an end of block exactly at the block's end; passing candidates are ranked by how
    much their literals' byte pairs look like the package's other XML parts."""
    _, data_start, end, _, _ = blocks[0]
    damaged = [i for i in range(len(comp)) if comp[i] != dcomp[i] and 8 * i < end]
    resume = 8 * (max(damaged) + 1) if damaged else data_start
    if resume >= end:
        return
    b = Bits(comp)
    b.get(3)
    ll, dl = read_tables(b)
    candidates = [("true", ll, dl)]
    candidates += [("swapped literal/length lengths", x, dl) for x in swapped(ll, rng, 20)]
    candidates += [("swapped distance lengths", ll, x) for x in swapped(dl, rng, 10)]
    others = {n: c for n, c in deflated_xml_parts(data).items() if n != "word/document.xml"}
    closest = None
    for deflated in others.values():
        try:
            b = Bits(deflated)
            b.get(1)
            if b.get(2) != 2:
                continue
            l2, d2 = read_tables(b)
        except (EOFError, IndexError, KeyError, TypeError):
            continue
        alike = sum(x == y for x, y in zip(ll, l2))
        if closest is None or alike > closest[0]:
            closest = (alike, l2, d2)
    if closest:
        candidates.append(("the closest other part's tables", closest[1], closest[2]))
    text = b"".join(zlib.decompressobj(-15).decompress(c) for c in others.values())
    scores = {}
    for i, (kind, lengths, distances) in enumerate(candidates):
        lc, dc = build(lengths), build(distances)
        for at in range(resume, min(end, resume + 64)):
            literals, whole = read_from(dcomp, at, end, lc, dc)
            if whole:
                scores[i] = bigram_score(literals, text)
                break
        stats[kind][0] += i in scores
        stats[kind][1] += 1
    if 0 in scores:
        above = [i for i in scores if i and scores[i] >= scores[0]]
        stats["true first by byte pairs"][0] += not above
        stats["true first by byte pairs"][1] += 1
        stats["wrong passing candidates at or above the true"][0] += len(above)
        stats["wrong passing candidates at or above the true"][1] += len(scores) - 1


def other_parts(package):
    with zipfile.ZipFile(package) as archive:
        return b"\n".join(archive.read(n) for n in archive.namelist()
                          if n.endswith(".xml") and n != "word/document.xml")


UNKNOWN_WORD = re.compile("\\w*\x01[\x01\\w]*")
TEXT = re.compile(r"<w:t(?:\s[^>]*)?>([^<]*)</w:t>|(</w:p>|<w:tab/>|<w:br/>|<w:cr/>)")


def text_words(xml):
    """The words of the text runs, as the benchmark reads a package's parts (a run cut by a gap or
    an unknown byte loses the word pieces next to it)."""
    s = UNKNOWN_WORD.sub(" ", xml.decode("utf-8", "replace").replace("\x00", "\ufffd "))
    pieces = [html.unescape(m.group(1)) if m.group(1) is not None else "\n" for m in TEXT.finditer(s)]
    return rec.words("".join(pieces))


def main_part(data):
    at = data.find(b"word/document.xml")
    lh = at - 30
    if at < 0 or data[lh:lh + 4] != b"PK\x03\x04":
        return None
    method, = struct.unpack("<H", data[lh + 8:lh + 10])
    csize, = struct.unpack("<I", data[lh + 18:lh + 22])
    nl, xl = struct.unpack("<HH", data[lh + 26:lh + 30])
    start = lh + 30 + nl + xl
    return method, start, csize


def with_main_part(original, part, target):
    """A copy of the package original whose word/document.xml is part (deflated whole)."""
    with zipfile.ZipFile(original) as source, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as out:
        for info in source.infolist():
            out.writestr(info.filename, part if info.filename == "word/document.xml" else source.read(info))


def with_tables_mended(damaged, healthy, start, data_bit):
    """The damaged package with the first block's header and code tables (its first data_bit bits
    of deflated data) healthy again and the damage after them left: a perfect table search in
    front of the engine's own mending of the data."""
    out = bytearray(damaged)
    for i in range(start, start + (data_bit + 7) // 8):
        bits = min(8, data_bit - 8 * (i - start))
        keep = (1 << bits) - 1
        out[i] = (healthy[i] & keep) | (damaged[i] & ~keep & 0xFF)
    return bytes(out)


def office_texts(paths, work, profile, batch=20):
    """The office's text of each document, in batches: an office that ends in the middle of a long
    run loses the text of every document after the one it ended on; those are converted alone."""
    texts = {}
    for i in range(0, len(paths), batch):
        texts.update(rec.office_texts(paths[i:i + batch], work, profile))
    for path in [p for p in paths if not texts.get(p)]:
        texts.update(rec.office_texts([path], work, profile))
    return texts


def repaired_scores(made, originals, repair, work):
    """Best-output recall and noise of the repair of each made package, scored as the benchmark
    scores an output (the office's text of it against the office's text of the healthy original)."""
    profile = work / "profile"
    references = {o: rec.words(t) for o, t in office_texts(originals, work, profile).items()}
    out = work / "out"
    shutil.rmtree(out, ignore_errors=True)
    subprocess.run([repair, "-o", str(out)] + [str(m) for m, _ in made], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=3600)
    outputs = {m: [p for p in (out / "Rec" / m.name).rglob("*") if p.is_file() and p.parent.name not in
                   ("pictures", "Media")] for m, _ in made}
    texts = office_texts([p for ps in outputs.values() for p in ps if p.suffix != ".txt"], work, profile)
    scores = {}
    for m, original in made:
        reference = references[original]
        total = sum(reference.values())
        if total == 0:
            continue
        known = rec.package_words(original) | reference
        found = [rec.words(p.read_text("utf-8", "replace") if p.suffix == ".txt" else texts.get(p, ""))
                 for p in outputs[m]]
        best = rec.best_output_scores(found, reference, known, total)
        scores[m] = (best["best"], best["best noise"])
    return scores


def variants(package, data, bad, start, comp, dcomp, blocks):
    """The versions of the damaged main part (or package) that are measured, by name:
    damaged: the benchmark's damaged package as it is (engine runs only);
    tables: the damaged package with the first block's tables healthy again (engine runs only);
    lost: the first block given up, the rest decoded with an empty window;
    ceiling: every block decoded with its true tables over the damaged data, leniently;
    resumed: true tables, reading given up over the damaged bytes and resumed after them;
    filled: resumed, with the given-up output taken from the package's other parts where found."""
    healthy = zlib.decompressobj(-15).decompress(comp)
    damaged_bytes = [i for i in range(len(comp)) if comp[i] != dcomp[i]]
    skipped = []
    parts = {"lost": decode(dcomp, blocks, True), "ceiling": decode(dcomp, blocks, False),
             "resumed": resumed(comp, blocks, damaged_bytes, skipped)}
    fill = found_elsewhere(healthy, skipped, other_parts(package))
    parts["filled"] = resumed(comp, blocks, damaged_bytes, fill=fill)
    packages = {"damaged": bad, "tables": with_tables_mended(bad, data, start, blocks[0][1])}
    given_up = sum(b - a for a, b in skipped)
    return healthy, parts, packages, (given_up, len(fill) / max(1, given_up))


NAMES = ("lost", "ceiling", "resumed", "filled")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("corpus", nargs="?", default=str(HERE.parents[2] / "shared" / "corpus" / "docx"))
    parser.add_argument("--repair", help="also repair every version with this quorvex-repair and score its outputs")
    parser.add_argument("--out", help="work folder for --repair")
    parser.add_argument("--candidates", action="store_true", help="also test how the data after the damage "
                        "tells the first block's true tables from wrong ones (slow: minutes a large part)")
    options = parser.parse_args()
    if options.repair and not options.out:
        parser.error("--repair needs --out")
    work = pathlib.Path(options.out).resolve() if options.repair else None
    if work:
        (work / "made").mkdir(parents=True, exist_ok=True)
    number = [m for m, _ in rec.DOCX_MODES].index("corrupted document.xml data")
    sums = collections.defaultdict(float)
    count = 0
    made = []
    priors = []
    tests = collections.defaultdict(lambda: [0, 0])
    fills = []
    unknowns = []
    rng = random.Random(1)
    print("tables: damaged bytes in the first block's tables; given up: output bytes of the symbols given up;\n"
          "found: their share found in the other parts; unknown: share of the part unknown when resuming;\n"
          "prior: see closest_lengths; then the text runs of each version, recall/noise\n"
          "%-36s %6s %6s %6s %5s %8s %6s" % ("package", "tables", "words", "given", "found", "unknown", "prior")
          + "".join(" %13s" % n for n in NAMES))
    for package in sorted(pathlib.Path(options.corpus).iterdir()):
        data = package.read_bytes()
        bad = rec.corrupt_document_xml(data, random.Random("%d-%s-%d" % (rec.SEED, package.name, number)))
        where = main_part(data)
        if where is None or where[0] != 8:
            print(package.name, "no deflated main part")
            continue
        _, start, csize = where
        size = csize or len(data) - start  # sizes after the data: the stream ends where it ends
        comp, dcomp = data[start:start + size], bad[start:start + size]
        blocks = healthy_blocks(comp)
        healthy, parts, packages, (given_up, found) = variants(package, data, bad, start, comp, dcomp, blocks)
        fills.append(found)
        if work:
            for name, part in parts.items():
                target = work / "made" / ("%s-%s.docx" % (name, package.stem))
                with_main_part(package, part.replace(bytes([GAP]), b"").replace(bytes([UNKNOWN]), b" "), target)
                made.append((target, package))
            for name, damaged in packages.items():
                target = work / "made" / ("%s-%s.docx" % (name, package.stem))
                target.write_bytes(damaged)
                made.append((target, package))
        reference = text_words(healthy)
        total = sum(reference.values())
        in_tables = sum(1 for i in range(len(comp)) if comp[i] != dcomp[i] and i * 8 < blocks[0][1])
        unknown = parts["resumed"].count(UNKNOWN) / len(healthy)
        unknowns.append(unknown)
        prior = closest_lengths(data, first_literal_lengths(comp))
        if options.candidates:
            candidate_tests(data, comp, dcomp, blocks, rng, tests)
        priors.append(prior)
        if total == 0:
            print("%-36s %6d %6d %6d %5.2f %8.3f %6.2f  (no text runs)"
                  % (package.name, in_tables, total, given_up, found, unknown, prior))
            continue
        known = rec.package_words(package) | reference
        line = "%-36s %6d %6d %6d %5.2f %8.3f %6.2f" % (package.name, in_tables, total, given_up, found, unknown, prior)
        for name in NAMES:
            found = text_words(parts[name])
            recall, noise = rec.overlap(found, reference) / total, rec.noise_share(found, known)
            sums[name] += recall
            sums[name + " noise"] += noise
            line += "   %.3f/%.3f" % (recall, noise)
        print(line)
        count += 1
    print("given-up output found in the other parts, mean %.2f; the part unknown when resuming, mean %.3f (%.3f-%.3f)"
          % (sum(fills) / len(fills), sum(unknowns) / len(unknowns), min(unknowns), max(unknowns)))
    print("used code lengths alike in the closest other part (prior), mean of %d packages: %.2f"
          % (len(priors), sum(priors) / len(priors)))
    for kind, (hits, count_of) in tests.items():
        print("%s: %d of %d" % (kind, hits, count_of))
    print("mean of %d packages with text runs: %s" % (count, ", ".join("%s %.3f" % (k, v / count)
                                                                     for k, v in sums.items())))
    if work:
        report_repairs(repaired_scores(made, sorted({o for _, o in made}), options.repair, work))


def report_repairs(scores):
    sums = collections.defaultdict(lambda: [0.0, 0.0, 0])
    for made, (recall, noise) in sorted(scores.items()):
        print("%-50s recall %.3f noise %.3f" % (made.name, recall, noise))
        name = made.name.split("-", 1)[0]
        sums[name][0] += recall
        sums[name][1] += noise
        sums[name][2] += 1
    print("repaired and scored as the benchmark scores its outputs (best output):")
    for name in ("damaged", "tables") + NAMES:
        recall, noise, count = sums[name]
        if count:
            print("  %-8s %d packages, recall %.3f, noise %.3f" % (name, count, recall / count, noise / count))


if __name__ == "__main__":
    main()
