#!/usr/bin/env bash
# Runs a test executable for ctest and fails the run when the executable ends
# before googletest's summary: a test that ends the process (exit(0) from a
# test or from code under test) would otherwise count as a pass. googletest
# removes the file named in TEST_PREMATURE_EXIT_FILE only when it finishes.
set -u
marker=$(mktemp "${TMPDIR:-/tmp}/orvane-gtest-exit.XXXXXX") || exit 1
TEST_PREMATURE_EXIT_FILE=$marker "$@"
status=$?
if [ -e "$marker" ]; then
  rm -f "$marker"
  echo "error: $1 ended (status $status) before its test summary" >&2
  [ "$status" -eq 0 ] && status=1
fi
exit "$status"
