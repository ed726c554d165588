#!/usr/bin/env bash
# Runs one golden script: feeds NAME.vl to the interpreter and compares its
# standard output with NAME.out and its exit status with NAME.status.
# A first line "#!args: ..." in the script replaces the default arguments.
# Standard error is not compared, but a sanitizer report or a heap check
# failure on it fails the test (their exit status alone can look expected).
set -u
vorlan=$1 lib=$2 script=$3
base=${script%.vl}
args=(-q -B -l "$lib")
first=$(head -n 1 "$script")
if [[ $first == '#!args:'* ]]; then
  read -r -a args <<<"${first#'#!args:'}"
  args=("${args[@]//@LIB@/$lib}")
fi
expected_status=0
[[ -f $base.status ]] && expected_status=$(<"$base.status")
actual=$(mktemp)
errors=$(mktemp)
trap 'rm -f "$actual" "$errors"' EXIT
# 300 s: the heaviest scripts take about a minute under the collector's
# stress mode on a quiet machine, and twice that on a busy one.
(cd "$(dirname "$script")" && timeout 300 "$vorlan" "${args[@]}" <"$script" >"$actual" 2>"$errors")
status=$?
rc=0
if grep -qE 'ERROR: [A-Za-z]+Sanitizer|: runtime error: |^HeapCheck: ' "$errors"; then
  cat "$errors"
  echo "sanitizer or heap check report for $script"
  rc=1
fi
if ! diff -u "$base.out" "$actual"; then
  echo "output differs for $script"
  rc=1
fi
if [[ $status != "$expected_status" ]]; then
  echo "exit status $status, expected $expected_status for $script"
  rc=1
fi
exit $rc
