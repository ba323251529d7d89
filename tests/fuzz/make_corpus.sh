#!/usr/bin/env bash
# Writes the fuzz target's seed corpus: byte streams as senders send them, in
# full and cut short. Run it again after changing it; the files are kept in
# the repository.
set -euo pipefail
dir=$(cd "$(dirname "$0")" && pwd)/corpus
mkdir -p "$dir"
rm -f "$dir"/*

# The name block: the name, then zeros to 256 bytes.
block() { printf '%s' "$1"; head -c $((256 - ${#1})) /dev/zero; }
# A wire count: four bytes, least significant first.
count() {
  local v=$(( $1 & 0xFFFFFFFF ))
  printf "\\x$(printf %02x $((v & 255)))\\x$(printf %02x $((v >> 8 & 255)))"
  printf "\\x$(printf %02x $((v >> 16 & 255)))\\x$(printf %02x $((v >> 24 & 255)))"
}

{ block photo.jpg; count 10; printf '0123456789'; } > "$dir/normal-transfer"
{ block photo.jpg; count 4097; head -c 4097 /dev/zero | tr '\0' 'b'; } > "$dir/chunk-and-one"
{ block photo.jpg; count 0; } > "$dir/zero-announcement"
{ block empty; count 5; } > "$dir/announced-no-body"
{ block photo.jpg; count -10; } > "$dir/negative-announcement"
{ block photo.jpg; count 3; printf 'longer than announced'; } > "$dir/body-longer"
{ block 'C:\dir/sub\photo.jpg'; count 4; printf 'data'; } > "$dir/name-with-directories"
{ block '../outside'; count 4; printf 'data'; } > "$dir/name-outside"
{ block 'dir/'; count 4; printf 'data'; } > "$dir/empty-final-component"
{ block '..'; count 4; printf 'data'; } > "$dir/dot-dot"
head -c 256 /dev/zero | tr '\0' 'A' > "$dir/no-nul"
{ head -c 256 /dev/zero | tr '\0' 'A'; count 4; printf 'data'; } > "$dir/no-nul-with-body"
block photo.jpg > "$dir/name-cut-short" && truncate -s 100 "$dir/name-cut-short"
block photo.jpg > "$dir/announcement-missing"
{ block photo.jpg; count 1000; } > "$dir/announcement-cut-short"
truncate -s 258 "$dir/announcement-cut-short"
: > "$dir/nothing"
