#!/bin/sh
# scripts/tracer_only_failures.py on the log of a small ctest run: a test
# that passed its cases and then met LeakSanitizer's tracer crash may run
# again; a run that also holds a failure of a test's own, or no failure at
# all, may not.
set -eu
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(tracer NONE)
enable_testing()
set(tracer "echo '==1==LeakSanitizer has encountered a fatal error.'")
add_test(NAME Tracer.Only COMMAND sh -c "echo '[  PASSED  ] 1 test.'; ${tracer}; exit 1")
add_test(NAME Own.Failure COMMAND sh -c "echo '[  FAILED  ] Own.Failure'; ${tracer}; exit 1")
add_test(NAME Own.Leak COMMAND sh -c "echo 'ERROR: LeakSanitizer: detected memory leaks'; ${tracer}; exit 1")
add_test(NAME Good COMMAND true)
CMAKE
cmake -S "$work" -B "$work/b" >/dev/null
expect() {  # status, ctest arguments...
  want=$1; shift
  ctest --test-dir "$work/b" "$@" >/dev/null 2>&1 || true
  got=0; python3 "$script" "$work/b" || got=$?
  if [ "$got" != "$want" ]; then echo "ctest $*: expected $want, got $got"; exit 1; fi
}
expect 0 -R 'Tracer'
expect 1 -R 'Tracer|Own.Failure'
expect 1 -R 'Tracer|Own.Leak'
expect 1 -R 'Good'
