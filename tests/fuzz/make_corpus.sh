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

# The large request's block: the name, zeros to byte 240, the 16-byte tag.
large() { printf '%s' "$1"; head -c $((240 - ${#1})) /dev/zero; printf '%s' "${2:-moorage large 64}"; }
# A large count: eight bytes, least significant first.
count64() { count $(( $1 & 0xFFFFFFFF )); count $(( ($1 >> 32) & 0xFFFFFFFF )); }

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
{ large big.iso; count64 10; printf '0123456789'; } > "$dir/large-transfer"
{ large big.iso; count64 4097; head -c 4097 /dev/zero | tr '\0' 'b'; } > "$dir/large-chunk-and-one"
{ large big.iso; count64 0; } > "$dir/large-zero-announcement"
{ large big.iso; count64 -10; printf 'data'; } > "$dir/large-negative-announcement"
{ large big.iso; count64 $((3 << 30)); printf 'data'; } > "$dir/large-announcement-beyond-32-bits"
{ large big.iso; count64 1000; } > "$dir/large-announcement-cut-short"
# The checked form: the verdict on the held bytes (1: they agree), then the
# large announcement and the body.
{ large big.iso 'moorage check 64'; printf '\001'; count64 10; printf '0123456789'; } > "$dir/checked-transfer"
{ large big.iso 'moorage check 64'; printf '\000'; count64 10; printf '0123456789'; } > "$dir/checked-differs"
{ large big.iso 'moorage check 64'; } > "$dir/checked-verdict-missing"
truncate -s 261 "$dir/large-announcement-cut-short"
large "$(printf 'n%.0s' $(seq 239))" > "$dir/large-longest-name"
count64 3 >> "$dir/large-longest-name" && printf 'abc' >> "$dir/large-longest-name"
{ large 'C:\dir/sub\big.iso'; count64 4; printf 'data'; } > "$dir/large-name-with-directories"
{ large big.iso 'moorage large 65'; count 4; printf 'data'; } > "$dir/large-tag-misspelt"
{ large big.iso; count64 4; printf 'data'; } > "$dir/large-byte-before-tag"
printf 'x' | dd of="$dir/large-byte-before-tag" bs=1 seek=200 conv=notrunc status=none
large big.iso | head -c 250 > "$dir/large-tag-cut-short"
