#!/bin/sh
# Counts that do not move with the machine's load: user-space instructions
# counted by callgrind (per log line inside the shared library as a host
# loads it, per register write with LOG_DEBUG masked out, per call of a
# host, and the config.ini share of it), and the system calls of a host's
# call and of its floor, listed by strace. Fails, saying why, when a count
# cannot be taken.
# usage: bench/count_instructions.sh BUILD_DIR
set -eu
build=$(cd "${1:-build-bench}" && pwd)
work=$(mktemp -d "$build/callgrind.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
probe="$build/bench/instruction_probe"
host="$build/bench/load_host"

# Instructions inside one function over a run: the total Ir under it.
inside() {
  what=$1 function=$2
  shift 2
  valgrind --tool=callgrind --vgdb=no --callgrind-out-file="$work/$what.out" --toggle-collect="$function" "$@" \
    >/dev/null 2>"$work/$what.err" || { cat "$work/$what.err" >&2; echo "count_instructions: $what: valgrind failed" >&2; exit 1; }
  callgrind_annotate "$work/$what.out" 2>/dev/null | sed -n 's/^ *\([0-9,]*\) .*PROGRAM TOTALS.*/\1/p' | tr -d ,
}
# Per call of `function` in a steady state: N+1 calls less 1, over N.
steady() {
  what=$1 function=$2 n=$3
  shift 3
  one=$(inside "$what-1" "$function" "$@" 1)
  many=$(inside "$what-n" "$function" "$@" $((n + 1)))
  echo $(((many - one) / n))
}

write='Quor_R12::CExanicReg::set_fpga_reg(unsigned int const&, unsigned int)'
# A register write's line inside libdce_key.so.1, as a host's call makes
# them: set_fpga_reg's instructions in a call over its register lines.
"$host" calls 1 >"$work/lines.txt" || { echo "count_instructions: load_host failed" >&2; exit 1; }
registerLines=$(grep -c 'set_fpga_reg addr:' "$work/lines.txt" || true)
[ "$registerLines" -gt 0 ] || { echo "count_instructions: no register lines in a host's call" >&2; exit 1; }
shared=$(steady shared "$write" 10 "$host" calls)
# Less load_host's own write(2) pass-through (bench/call_tap.cpp), which
# set_fpga_reg's count includes.
tapped() { callgrind_annotate --inclusive=no "$work/$1.out" 2>/dev/null | awk -v f="???:write [$host]" 'index($0, f) { gsub(",", "", $1); print $1 }'; }
tap=$((($(tapped shared-n) - $(tapped shared-1)) / 10))
lines=$(((shared - tap) / registerLines))
probeLines=$(($(inside lines "$write" "$probe" lines 20000) / 20000))
writes=$(($(inside writes "$write" "$probe" writes 200000) / 200000))
# A host's call (load_host writes config.ini here, as the sample plus
# "log_level = 15"), the configuration stage inside it, and a parse of the
# same config.ini by CIniReader alone.
call=$(steady call dce_key_init 10 "$host" calls)
stage=$(steady stage 'CFPGADceKey::_ReadConfig()' 10 "$host" calls)
parse=$(($(inside parse 'OneParse(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&)' \
  "$probe" parse 1000 "$work/config.ini") / 1000))

verdict() { [ "$1" -le "$2" ] && echo met || echo MISSED; }
share() { echo "$1 $2" | awk '{ printf "%.0f%%", 100 * $1 / $2 }'; }
echo
echo "instructions, counted by callgrind"
printf "  %-52s %6d  <= 350   %s\n" "per log line (a register write's), in the .so" "$lines" "$(verdict "$lines" 350)"
[ "$lines" -le 350 ] || echo "    (MISSED: the line's own work: its two numbers, the prefix, stamp and message copied" \
  "into the line, the mutex, the write-signal shield, the two writes' loops; load_host's" \
  "pass-through of write(2), $((tap / registerLines)) a line, left out)"
printf "  %-52s %6d\n" "  the same, the static library in a program" "$probeLines"
printf "  %-52s %6d  <= 20    %s\n" "per register write, LOG_DEBUG masked out" "$writes" "$(verdict "$writes" 20)"
printf "  %-52s %6d\n" "per call of a host (dce_key_init, not the first)" "$call"
printf "  %-52s %6d  %s of the call\n" "  of which the configuration stage (_ReadConfig)" "$stage" "$(share "$stage" "$call")"
printf "  %-52s %6d  %s of the call\n" "  parsing a new config.ini text (CIniReader)" "$parse" "$(share "$parse" "$call")"

# A line of each of the benchmark's writers (bench/log_bench --count-lines),
# above the floor's two writes of a ready line: ours against spdlog at its
# best, the spdlog writer with the fewest.
bench="$build/bench/log_bench"
perline() { steady "line-$1" '*CountedLine*' 1000 "$bench" --count-lines "$1"; }
floorLine=$(perline floor)
oursLine=$(perline ours)
echo
echo "instructions a line above the floor's two writes ($floorLine), counted by callgrind"
printf "  %-52s %6d\n" "ours" "$((oursLine - floorLine))"
bestAbove=""
for writer in spdlog-mt spdlog-st spdlog-best spdlog-2fd; do
  above=$(($(perline "$writer") - floorLine))
  printf "  %-52s %6d\n" "$writer" "$above"
  if [ -z "$bestAbove" ] || [ "$above" -lt "$bestAbove" ]; then bestAbove=$above; fi
done
ratio=$(echo "$((oursLine - floorLine)) $bestAbove" | awk '{ printf "%.2f", $1 / $2 }')
printf "  %-52s %6s  <= 0.50  %s\n" "ours / spdlog at its best" "$ratio" \
  "$(echo "$ratio" | awk '{ print ($1 <= 0.5) ? "met" : "MISSED" }')"

# The system calls of a host's last call, or of the last replay of its
# floor, between load_host's two marker writes to descriptor -1.
syscalls() {
  strace -f -qq -o "$work/trace-$1" "$host" "$1" 3 >/dev/null
  sed -n '/the last call begins/,/the last call ended/p' "$work/trace-$1" | grep -v 'write(-1, "the last call' |
    sed 's/^[0-9]* *//' | awk -F'(' '{ n[$1]++ } END { for (s in n) print n[s], s }' | sort -k2
}
counts=$(syscalls calls)
floor=$(syscalls floor)
[ -n "$counts" ] || { echo "count_instructions: strace saw no system calls in a host's call" >&2; exit 1; }
writes=$(echo "$counts" | awk '$2 == "write" { print $1 }')
others=$(echo "$counts" | awk '$2 != "write" { t += $1; l = l sprintf("%s%s %d", l ? ", " : "", $2, $1) } END { print t ": " l }')
total=$(echo "$counts" | awk '{ t += $1 } END { print t }')
echo
echo "system calls of a host's call (not the first), listed by strace"
printf "  %-52s %s\n" "write(2), two per log line" "${writes:-0}"
printf "  %-52s %s\n" "the others" "$others"
printf "  %-52s %6d  <= 90    %s\n" "in all" "$total" "$(verdict "$total" 90)"
if [ "$counts" = "$floor" ]; then
  printf "  %-52s %s\n" "replayed by the call's floor" "all $total"
else
  echo "  the call's floor does not replay the call's system calls: it makes" $(echo "$floor" | tr '\n' ' ')
  exit 1
fi
