#!/usr/bin/env bash
# Runs the test suites of a GoogleTest binary, each in a process of its own:
# share K of N (every N-th suite from the K-th).  Under the sanitizers a
# process per test costs more than the tests, and one process for all of
# them lets the heap of earlier suites slow the collector's tests down.
set -u
bin=$1 share=$2 shares=$3
suites=$("$bin" --gtest_list_tests | awk '/^[^ ]/ { sub(/\.$/, "", $1); print $1 }')
status=0 k=0
for suite in $suites; do
  if (( k % shares == share )); then
    "$bin" --gtest_filter="$suite.*" --gtest_brief=1 || { echo "FAILED: suite $suite"; status=1; }
  fi
  k=$((k + 1))
done
exit $status
