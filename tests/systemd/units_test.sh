#!/bin/sh
# The example systemd units as systemd reads them: each unit verifies, the
# timers catch up a check missed while the machine was down, and the
# service's exposure stays at the 1.6 it was hardened to (systemd 252's
# scale, in tenths for --threshold). That the check works under that
# hardening is Tool.ExampleUnitChecksUnderItsOwnHardening's part
# (tests/e2e/tool_test.cpp, with tests/systemd/unit_sandbox.cpp).
# usage: units_test.sh SOURCE_DIR SCRATCH_DIR
# A missing systemd-analyze skips (exit 77); in CI (CI set) it fails instead.
set -eu
cannot_run() {
  echo "SKIP: $1"
  [ -z "${CI:-}" ] || { echo "CI: the systemd units test must run here"; exit 1; }
  exit 77
}
command -v systemd-analyze >/dev/null ||
  cannot_run "systemd-analyze is not installed (scripts/ensure-deps build installs the systemd package)"

units=$1/etc/systemd
work=$2
rm -rf "$work"
mkdir -p "$work"
cp "$units"/* "$work"/
cd "$work"
# The manual page of Documentation= is installed with the package, not here.
# Any warning (an unknown or misspelt setting, which systemd ignores) fails.
said=$(systemd-analyze verify --man=no ./dce-key-check@.service ./dce-key-check-day.timer ./dce-key-check-night.timer 2>&1)
[ -z "$said" ] || { echo "$said"; exit 1; }
for timer in dce-key-check-day.timer dce-key-check-night.timer; do
  grep -qx 'Persistent=true' "$timer" || { echo "$timer does not catch up missed checks"; exit 1; }
done
systemd-analyze security --offline=yes --threshold=16 ./dce-key-check@09:00.service ||
  { echo "the service is less hardened than it was (exposure above 1.6)"; exit 1; }
echo "systemd verifies the units; the service's exposure is at most 1.6"
