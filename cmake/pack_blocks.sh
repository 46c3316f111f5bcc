#!/bin/sh
# pack_blocks.sh ZSTD INPUT OUTPUT BLOCK_SIZE
# Packs INPUT as one zstd frame per BLOCK_SIZE bytes, written one after the other, so that
# a reader can unpack any block without the ones before it.
set -eu
zstd="$1" input="$2" output="$3" block="$4"
work="$(mktemp -d "${output}.XXXXXX")"
trap 'rm -rf "$work"' EXIT
split -b "$block" -d -a 6 "$input" "$work/block."
: >"$work/packed"
for part in "$work"/block.*; do
  "$zstd" -q -19 -c "$part" >>"$work/packed"
done
mv "$work/packed" "$output"
