#!/bin/sh
# Prometheus's own checker on what the project ships for it.
#   rules:   the example alert rules, and their unit tests (each alert fires
#            on a small series and clears again);
#   metrics: the tool's textfile metrics, for an OK verdict (the demo, in
#            its private /tmp) and for an UNKNOWN one (no library), each
#            with the next due check of a schedule (one that makes a check
#            due whenever it runs); for a host directory whose name is not
#            UTF-8 (GBK), the label of its series; and for a check for a
#            day without a session, which gives no verdict.
# usage: promtool_test.sh rules SOURCE_DIR
#        promtool_test.sh metrics TOOL SCRATCH_DIR
# A missing promtool or private /tmp skips (exit 77); in CI (CI set) it
# fails instead.
set -eu
cannot_run() {
  echo "SKIP: $1"
  [ -z "${CI:-}" ] || { echo "CI: the promtool test must run here"; exit 1; }
  exit 77
}
command -v promtool >/dev/null ||
  cannot_run "promtool is not installed (scripts/ensure-deps build installs the prometheus package)"

case "$1" in
  rules)
    cd "$2/tests/prometheus"
    promtool check rules ../../etc/prometheus/dce-key.rules.yml
    promtool test rules dce-key.rules.test.yml
    ;;
  metrics)
    tool=$2
    work=$3
    rm -rf "$work"
    mkdir -p "$work"
    set +e
    "$tool" --demo --quiet --schedule 'Mon..Fri 08:30,20:30' --prometheus "$work/ok.prom" >"$work/demo.out" 2>&1
    status=$?
    set -e
    [ $status -eq 2 ] && grep -q "no private /tmp" "$work/demo.out" && cannot_run "$(cat "$work/demo.out")"
    [ $status -eq 0 ] || { cat "$work/demo.out"; exit 1; }
    grep -q '^dce_key_check_status{host="demo"} 0$' "$work/ok.prom"
    set +e
    "$tool" --check --library /nonexistent/libdce_key.so.1 --instance desk-2 --schedule 'Mon..Sun 00:00' \
      --prometheus "$work/unknown.prom" >/dev/null 2>&1
    status=$?
    set -e
    [ $status -eq 3 ] || { echo "the UNKNOWN check exited $status"; exit 1; }
    grep -q '^dce_key_check_status{host="desk-2"} 3$' "$work/unknown.prom"
    gbk="$work/$(printf 'host\326\320')"
    mkdir "$gbk"
    set +e
    "$tool" --check --library /nonexistent/libdce_key.so.1 --dir "$gbk" --schedule 'Sun..Sat 00:00' \
      --prometheus "$work/gbk.prom" >/dev/null 2>&1
    status=$?
    set -e
    [ $status -eq 3 ] || { echo "the check of the GBK directory exited $status"; exit 1; }
    # 2030-01-15 is a Tuesday.
    set +e
    "$tool" --check --library /nonexistent/libdce_key.so.1 --instance desk-3 --schedule 'Sat 12:00' \
      --at '2030-01-15 09:00' --prometheus "$work/skipped.prom" >/dev/null 2>&1
    status=$?
    set -e
    [ $status -eq 0 ] || { echo "the check for a day without a session exited $status"; exit 1; }
    grep -q '^dce_key_check_due{host="desk-3"} 0$' "$work/skipped.prom"
    if grep -q '^dce_key_check_status' "$work/skipped.prom"; then echo "a verdict where no check was due"; exit 1; fi
    for metrics in "$work/ok.prom" "$work/unknown.prom" "$work/gbk.prom" "$work/skipped.prom"; do
      grep -q '^dce_key_check_next_due_seconds{host="[^"]*"} [0-9]*$' "$metrics"
      promtool check metrics <"$metrics"
    done
    echo "promtool accepts the metrics of an OK and an UNKNOWN verdict, of a GBK directory and of no check due"
    ;;
  *)
    echo "usage: promtool_test.sh rules SOURCE_DIR | metrics TOOL SCRATCH_DIR" >&2
    exit 2
    ;;
esac
