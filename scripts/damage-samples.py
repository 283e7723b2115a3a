#!/usr/bin/env python3
"""Makes damaged copies of the healthy samples, the same bytes every time."""
import random
import sys
from pathlib import Path

folder = Path(sys.argv[1])
doc = (folder / "letter.doc").read_bytes()
docx = (folder / "letter.docx").read_bytes()


def write(name, data):
    (folder / name).write_bytes(data)


# .doc: the header sector zeroed (the streams are found by their "Root Entry" sector),
# the file cut after two thirds, and a 4 KiB block in the middle overwritten.
write("letter-zeroed-header.doc", bytes(512) + doc[512:])
write("letter-truncated.doc", doc[: len(doc) * 2 // 3])
middle = len(doc) // 2 // 512 * 512
write("letter-overwritten-block.doc", doc[:middle] + bytes([0xA5]) * 4096 + doc[middle + 4096:])

# .docx: the central directory cut off, the package truncated, and random bytes flipped in
# the deflated data of word/document.xml.
write("letter-no-directory.docx", docx[: docx.find(b"PK\x01\x02")])
write("letter-truncated.docx", docx[: len(docx) * 3 // 4])
damaged = bytearray(docx)
start = docx.find(b"word/document.xml") + 40
rng = random.Random(20261213)
for _ in range(12):
    position = start + rng.randrange(200)
    damaged[position] ^= 0xFF
write("letter-flipped-bytes.docx", bytes(damaged))
