#!/usr/bin/env bash
# Builds the archive-reader fuzzer with clang (libFuzzer, ASan, UBSan) and
# runs it on the kept corpus, adding the new inputs it finds.
#   tests/qam/abc/fuzz/run_fuzz.sh [seconds]   (default 60)
# Seed the corpus with sample files: cp build/test-output/qam/abc/*.abc tests/qam/abc/fuzz_corpus/
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
out=$root/build/fuzz
mkdir -p "$out"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I"$root/src" \
  -include "$here/source_location_shim.h" \
  $(pkg-config --cflags fmt) \
  "$here/load_fuzz.cpp" "$root"/src/qam/abc/*.cpp "$root"/src/qts/*.cpp \
  $(pkg-config --libs fmt) -lpthread -o "$out/load_fuzz"
# Each corrupt input prints one diagnostic line; keep the terminal quiet.
"$out/load_fuzz" -max_total_time="${1:-60}" -rss_limit_mb=4096 -max_len=4096 \
  "$here/../fuzz_corpus" 2>"$out/fuzz.log" || { tail -40 "$out/fuzz.log"; exit 1; }
tail -3 "$out/fuzz.log"
