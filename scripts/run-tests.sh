#!/usr/bin/env bash
# The whole test suite: installs the packages, builds, and runs every test
# three ways: a normal build, the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the libFuzzer targets (clang) for a bounded
# time. Build folders are kept, so a second run only rebuilds what changed.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/install-deps.sh || exit 1

failed=()
run_pass() {  # name, build dir, ctest args, cmake args...
  local name=$1 dir=$2 ctest_args=$3; shift 3
  echo "=== $name: configure and build in $dir"
  if ! cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"; failed+=("$name (configure)"); return
  fi
  local target=()
  [ "$name" = fuzz ] && target=(--target fuzzers)
  if ! cmake --build "$dir" -j "$jobs" "${target[@]}"; then
    failed+=("$name (build)"); return
  fi
  # The normal pass checks the Debian packages: built first, without their
  # tests, which this pass runs anyway.
  if [ "$name" = normal ] && ! cmake --build "$dir" --target package; then
    failed+=("$name (packages)"); return
  fi
  echo "=== $name: tests"
  # shellcheck disable=SC2086
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" $ctest_args || failed+=("$name (tests)")
}

run_pass fuzz build-fuzz "-L fuzz" -DSMALLUTILS_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
run_pass sanitizers build-asan "-LE vm|bench" -DSMALLUTILS_SANITIZE=ON
run_pass normal build ""

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all passes green: fuzz, sanitizers, normal"
