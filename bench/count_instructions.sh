#!/bin/sh
# User-space instructions per register write with its log line, and with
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

write='Quor_R12::CExanicReg::set_fpga_reg(unsigned int const&, unsigned int)'
lines=$(per_call lines "$write" 20000)
writes=$(per_call writes "$write" 200000)
verdict() { [ "$1" -le "$2" ] && echo met || echo MISSED; }
echo
echo "instructions, counted by callgrind"
printf "  %-46s %5d  <= 1200  %s\n" "per log line (a register write's)" "$lines" "$(verdict "$lines" 1200)"
printf "  %-46s %5d  <= 20    %s\n" "per register write, LOG_DEBUG masked out" "$writes" "$(verdict "$writes" 20)"
