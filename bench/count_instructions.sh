#!/bin/sh
# User-space instructions per log line and per register write with
# LOG_DEBUG masked out, counted by callgrind (repeatable on a noisy
# machine). usage: bench/count_instructions.sh BUILD_DIR
set -eu
build=$(cd "${1:-build-bench}" && pwd)
work=$(mktemp -d "$build/callgrind.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
probe="$build/bench/instruction_probe"

# Instructions inside one function per call: total Ir under it / calls.
per_call() {
  what=$1 function=$2 n=$3
  valgrind --tool=callgrind --callgrind-out-file="$work/$what.out" --toggle-collect="$function" \
    "$probe" "$what" "$n" >/dev/null 2>"$work/$what.err"
  total=$(callgrind_annotate "$work/$what.out" 2>/dev/null | sed -n 's/^ *\([0-9,]*\) .*PROGRAM TOTALS.*/\1/p' | tr -d ,)
  echo $((total / n))
}

lines=$(per_call lines 'Quor_R12::CCommonLog::WriteLog(Quor_R12::ELOGLEVEL, char const*, ...)' 20000)
writes=$(per_call writes 'Quor_R12::CExanicReg::set_fpga_reg(unsigned int const&, unsigned int)' 200000)
printf "instructions per log line:                          %6d  (goal <= 3000) %s\n" "$lines" \
  "$([ "$lines" -le 3000 ] && echo met || echo MISSED)"
printf "instructions per register write, LOG_DEBUG masked:  %6d  (goal <= 25) %s\n" "$writes" \
  "$([ "$writes" -le 25 ] && echo met || echo MISSED)"
