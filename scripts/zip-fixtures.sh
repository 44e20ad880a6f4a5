#!/usr/bin/env bash
# Makes the archives in tests/support/archives with 7-Zip, which the Windows
# tests (under wine) cannot run; the tests compile them in and know the files
# they hold (tests/support/Fixtures.cpp makes the same bytes).
#
#   deflate64.zip              7-Zip's Deflate64 of big.bin, docs/small.txt and empty.txt
#   deflate64-descriptors.zip  the same entries with data descriptors and no
#                              sizes in their local headers, as streaming writers leave them
#
# big.bin repeats a block of 50,000 bytes and part of it, so that matches reach
# further back than deflate's 32 KiB (Deflate64's distance codes 30 and 31).
# Usage: scripts/zip-fixtures.sh (needs 7zz or 7z: apt-get install 7zip)
set -euo pipefail
cd "$(dirname "$0")/.."
sevenzip=$(command -v 7zz || command -v 7z)
out=$PWD/tests/support/archives
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'EOF'
import os, sys
root = sys.argv[1]
# The same generator as the tests': letters that compress to about two bits each.
x = 1
block = bytearray()
for _ in range(50000):
    x = (x * 1103515245 + 12345) & 0x7fffffff
    block.append(b"acgt"[(x >> 16) & 3])
block = bytes(block)
os.makedirs(os.path.join(root, "docs"))
open(os.path.join(root, "big.bin"), "wb").write(block * 3 + block[:36000] * 2)
open(os.path.join(root, "docs", "small.txt"), "wb").write(b"A small file, compressed as well.\n" * 4)
open(os.path.join(root, "empty.txt"), "wb").write(b"")
EOF

mkdir -p "$out"
rm -f "$out/deflate64.zip" "$out/deflate64-descriptors.zip"
# Fixed times: the same files give the same archive.
touch -d '2024-01-01 12:00:00' "$work/big.bin" "$work/docs/small.txt" "$work/empty.txt" "$work/docs"
(cd "$work" && "$sevenzip" a -tzip -mm=Deflate64 -mx=9 "$out/deflate64.zip" big.bin docs empty.txt >/dev/null)

python3 - "$out/deflate64.zip" "$out/deflate64-descriptors.zip" <<'EOF'
import struct, sys, zipfile
source, target = sys.argv[1], sys.argv[2]
data = open(source, "rb").read()
infos = zipfile.ZipFile(source).infolist()
# Each entry's local header with flag bit 3 and no CRC or sizes, its data, then
# its data descriptor; the central directory the same but for the offsets.
body, central = bytearray(), bytearray()
cd_offset = struct.unpack_from("<I", data, data.rindex(b"PK\x05\x06") + 16)[0]
at = cd_offset
for info in infos:
    fixed = bytearray(data[info.header_offset:info.header_offset + 30])
    name_length, extra_length = struct.unpack_from("<HH", fixed, 26)
    start = info.header_offset + 30
    names = data[start:start + name_length + extra_length]
    stored = data[start + name_length + extra_length:start + name_length + extra_length + info.compress_size]
    flags = struct.unpack_from("<H", fixed, 6)[0] | 8
    struct.pack_into("<H", fixed, 6, flags)
    struct.pack_into("<III", fixed, 14, 0, 0, 0)
    offset = len(body)
    body += fixed + names + stored
    body += struct.pack("<4sIII", b"PK\x07\x08", info.CRC, info.compress_size, info.file_size)
    record = bytearray(data[at:at + 46])
    lengths = struct.unpack_from("<HHH", record, 28)
    tail = data[at + 46:at + 46 + sum(lengths)]
    at += 46 + sum(lengths)
    struct.pack_into("<H", record, 8, flags)
    struct.pack_into("<I", record, 42, offset)
    central += record + tail
end = bytearray(data[data.rindex(b"PK\x05\x06"):])
struct.pack_into("<II", end, 12, len(central), len(body))
open(target, "wb").write(body + central + end)
EOF
ls -l "$out"
