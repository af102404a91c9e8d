#!/bin/sh
# Counts that do not move with the machine's load: user-space instructions
# counted by callgrind (per log line, per register write with LOG_DEBUG
# masked out, per call of a host, and the config.ini share of it), and the
# system calls of a host's call, listed by strace.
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
  valgrind --tool=callgrind --callgrind-out-file="$work/$what.out" --toggle-collect="$function" "$@" \
    >/dev/null 2>"$work/$what.err"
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
lines=$(($(inside lines "$write" "$probe" lines 20000) / 20000))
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
printf "  %-52s %6d  <= 1200  %s\n" "per log line (a register write's)" "$lines" "$(verdict "$lines" 1200)"
printf "  %-52s %6d  <= 20    %s\n" "per register write, LOG_DEBUG masked out" "$writes" "$(verdict "$writes" 20)"
printf "  %-52s %6d\n" "per call of a host (dce_key_init, not the first)" "$call"
printf "  %-52s %6d  %s of the call\n" "  of which the configuration stage (_ReadConfig)" "$stage" "$(share "$stage" "$call")"
printf "  %-52s %6d  %s of the call\n" "  parsing its config.ini alone (CIniReader)" "$parse" "$(share "$parse" "$call")"

# The system calls of a host's last call, between load_host's two marker
# writes to descriptor -1.
strace -f -qq -o "$work/trace" "$host" calls 3 >/dev/null
counts=$(sed -n '/the last call begins/,/the last call ended/p' "$work/trace" | grep -v 'write(-1, "the last call' |
  sed 's/^[0-9]* *//' | awk -F'(' '{ n[$1]++ } END { for (s in n) print n[s], s }' | sort -rn)
writes=$(echo "$counts" | awk '$2 == "write" { print $1 }')
others=$(echo "$counts" | awk '$2 != "write" { t += $1; l = l sprintf("%s%s %d", l ? ", " : "", $2, $1) } END { print t ": " l }')
echo
echo "system calls of a host's call (not the first), listed by strace"
printf "  %-52s %s\n" "write(2), two per log line" "${writes:-0}"
printf "  %-52s %s\n" "the others" "$others"
