#!/bin/sh
# The example alert rules, as Prometheus reads them, and their unit tests:
# each alert fires on a small series and clears again.
# usage: rules_test.sh SOURCE_DIR
# A missing promtool skips (exit 77); in CI (CI set) it fails instead.
set -eu
if ! command -v promtool >/dev/null; then
  echo "SKIP: promtool is not installed (scripts/ensure-deps build installs the prometheus package)"
  [ -z "${CI:-}" ] || { echo "CI: the rules test must run here"; exit 1; }
  exit 77
fi
cd "$1/tests/prometheus"
promtool check rules ../../etc/prometheus/dce-key.rules.yml
promtool test rules dce-key.rules.test.yml
