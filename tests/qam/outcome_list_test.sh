#!/bin/sh
# The replay of a corpus against its list of outcomes (support/fuzz_main.cpp),
# with the EXR fuzz target: a file whose reading differs from its line fails
# the replay, whatever the line's reason; recording keeps the reason of each
# line that holds and asks one of each line that changed, and the replay
# fails until it is written.
set -eu
replay=$1
corpus=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
cp "$corpus/alpha_beside_diffuse.exr" "$corpus/tiled.exr" "$work/corpus/"
list=$work/list
export ASAN_OPTIONS=detect_leaks=0

fail() { echo "FAIL: $*"; cat "$list"; exit 1; }

"$replay" --record "$list" "$work/corpus" >/dev/null || fail "recording a new list"
grep -q '^refused tiled.exr$' "$list" || fail "a refused file's line"
grep -Eq '^read alpha_beside_diffuse.exr diffuse:RGB_F16:5x3:xxh3=[0-9a-f]{16} main:R_F16:5x3:xxh3=[0-9a-f]{16}$' "$list" ||
  fail "a read file's line names its layers, their channels, sizes and digests"
"$replay" --expect "$list" "$work/corpus" >/dev/null || fail "the list just recorded holds"

# Reasons beside lines that hold are kept, and do not change what is compared.
sed -i 's/^refused tiled.exr$/refused tiled.exr # tiles are not read/' "$list"
"$replay" --expect "$list" "$work/corpus" >/dev/null || fail "a reason beside a line that holds"

# One layer's digest, one pixel otherwise: the replay fails naming the file.
good=$(grep '^read alpha' "$list")
sed -i 's/\(main:R_F16:5x3:xxh3=\)[0-9a-f]\{16\}/\10000000000000000 # an earlier reading/' "$list"
if out=$("$replay" --expect "$list" "$work/corpus"); then fail "a changed digest passes"; fi
echo "$out" | grep -q '^alpha_beside_diffuse.exr: read diffuse:' || fail "the failure names the file: $out"
# A lost layer fails too.
sed -i "s/^read alpha.*/$(echo "$good" | sed 's/ main:.*//')/" "$list"
if "$replay" --expect "$list" "$work/corpus" >/dev/null; then fail "a reading without its second layer passes"; fi

# Recording marks the changed line, keeps the other's reason; the mark fails.
"$replay" --record "$list" "$work/corpus" >/dev/null || fail "recording over a list"
grep -q '^refused tiled.exr # tiles are not read$' "$list" || fail "the reason of a line that holds is kept"
grep -q "^$good # why?\$" "$list" || fail "the changed line asks its reason"
if "$replay" --expect "$list" "$work/corpus" >/dev/null; then fail "a reason still to be written passes"; fi
sed -i 's/# why?$/# A reads as a layer of its own/' "$list"
"$replay" --expect "$list" "$work/corpus" >/dev/null || fail "the reason written"
echo "outcome lists hold"
