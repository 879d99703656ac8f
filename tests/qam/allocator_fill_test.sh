#!/bin/sh
# A reader's result never depends on what the allocator returned: the corpus
# is replayed twice, every block the heap hands out filled with another byte
# each time (glibc's perturbation, and AddressSanitizer's fill where it
# replaces the heap), and each replay must match the corpus's outcome list,
# whose digests a byte the file did not give would change.
set -eu
replay=$1
list=$2
corpus=$3
for fill in 85 170; do
  # Both fills at once: whichever heap the build runs on takes its own.
  if ! MALLOC_PERTURB_=$fill ASAN_OPTIONS="detect_leaks=0:malloc_fill_byte=$fill:max_malloc_fill_size=1073741824" \
       "$replay" --expect "$list" "$corpus"; then
    echo "FAIL: with the heap's blocks filled with byte $fill the corpus reads otherwise than its list"
    exit 1
  fi
done
echo "the corpus reads alike whatever the heap held"
