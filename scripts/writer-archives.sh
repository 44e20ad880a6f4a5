#!/usr/bin/env bash
# Packs one small update with each common zip writer into
# tests/install/writers/, for the test that installs them all
# (tests/install/test_writer_archives.cpp, which knows the same files).
# The archives are committed: the tests need none of these writers.
# Needs zip, bsdtar (libarchive-tools) and Perl's Archive::Zip
# (libarchive-zip-perl).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/tests/install/writers
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ=UTC LC_ALL=C.UTF-8

tree=$work/update
mkdir -p "$tree/café" "$tree/data" "$tree/bin" "$tree/empty"
printf 'Kalmoor 1.5\n' >"$tree/readme.txt"
printf 'Grüße aus Kalmoor\n' >"$tree/café/Ünïcode.txt"
: >"$tree/empty.txt"
# A few hundred KiB: more than one piece of the installation's reads.
awk 'BEGIN { for (k = 1; k <= 10000; k++) printf "Level %d of the north road.\n", k }' >"$tree/data/levels.dat"
printf '#!/bin/sh\necho launched\n' >"$tree/bin/launch.sh"
chmod 755 "$tree/bin/launch.sh"
chmod 644 "$tree/readme.txt" "$tree/café/Ünïcode.txt" "$tree/empty.txt" "$tree/data/levels.dat"
chmod 755 "$tree/café" "$tree/data" "$tree/bin" "$tree/empty"
find "$tree" -exec touch -h -d '2026-12-24 12:00:00' {} +

# Every folder and file, folders before what they hold, in one order on every machine.
cd "$tree"
find . -mindepth 1 | sed 's|^\./||' | sort >"$work/list"

rm -rf "$out"
mkdir -p "$out"
zip -q "$out/zip.zip" -@ <"$work/list"
zip -q -fd "$out/zip-fd.zip" -@ <"$work/list"
zip -q -fz "$out/zip-fz.zip" -@ <"$work/list"
# To a pipe zip cannot go back to the headers: each entry gets a data descriptor.
zip -q - -@ <"$work/list" | cat >"$out/zip-streamed.zip"
bsdtar --format zip -n -cf "$out/bsdtar.zip" -T "$work/list"
bsdtar --format zip --options zip:compression=store -n -cf "$out/bsdtar-store.zip" -T "$work/list"
bsdtar --format zip --options zip:zip64 -n -cf "$out/bsdtar-zip64.zip" -T "$work/list"
# Archive::Zip, to a file and to a pipe, which it cannot seek back in either.
archive_zip='
  use Archive::Zip qw(:ERROR_CODES);
  my $zip = Archive::Zip->new();
  while (my $name = <STDIN>) {
    chomp $name;
    -d $name ? $zip->addDirectory($name) : $zip->addFile($name);
  }
  my $status = $ARGV[0] eq "-" ? $zip->writeToFileHandle(\*STDOUT, 0) : $zip->writeToFileNamed($ARGV[0]);
  $status == AZ_OK or die "Archive::Zip failed\n";
'
perl -e "$archive_zip" "$out/archive-zip.zip" <"$work/list"
perl -e "$archive_zip" - <"$work/list" | cat >"$out/archive-zip-streamed.zip"
ls -l "$out"
