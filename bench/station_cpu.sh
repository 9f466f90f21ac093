#!/usr/bin/env bash
# The station's own processor time per request, with the virtual trackers in a process of their
# own (tracker-sim), so that nothing of theirs is counted: for each count of trackers (default 1,
# 8, 32 and 64, half of each kind) it flashes them all once with `veltorium-station flash` and
# prints the station's wall time, user and system time, and both per request (a job is about
# 241 requests; the scan's few queries are counted with the jobs' requests).
#
# Usage: bench/station_cpu.sh [COUNT ...]   (needs build/default: cmake --build --preset default)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$PWD/build/default/bin
counts=("$@")
((${#counts[@]})) || counts=(1 8 32 64)

work=$(mktemp -d "${TMPDIR:-/tmp}/station-cpu.XXXXXX")
sim_pid=
cleanup() {
  if [[ -n $sim_pid ]]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

printf '%8s %9s %9s %9s %9s %12s %12s\n' trackers wall_s user_s sys_s requests "user us/req" "sys us/req"
for n in "${counts[@]}"; do
  run=$work/$n
  mkdir -p "$run/by-id" "$run/ftdi" "$run/app" "$run/dump"
  cp "$bin/veltorium-station" "$bin/libZIZUZ.so" "$run/app/"
  args=(--zizuz-dir "$run/by-id" --ftdi-dir "$run/ftdi" --dump-dir "$run/dump")
  for ((i = 0; i < n; i++)); do
    driver=ql
    ((i % 2)) && driver=ftdi
    args+=(--tracker "serial=$((6400 + i)),driver=$driver,mode=boot")
  done
  "$bin/tracker-sim" "${args[@]}" >"$run/sim.out" 2>&1 </dev/null &
  sim_pid=$!
  for ((t = 0; t < 200; t++)); do
    (($(grep -c '^published' "$run/sim.out" || true) >= n)) && break
    sleep 0.1
  done
  start=$(date +%s.%N)
  # The subshell's children's times are the station's alone.
  read -r user sys < <(
    (
      ZIZUZ_DEVICE_DIR=$run/by-id FTD2XX_SIM_DIR=$run/ftdi XDG_RUNTIME_DIR=$run \
        LD_LIBRARY_PATH="$bin/d2xx-sim" "$run/app/veltorium-station" flash >"$run/station.out" 2>&1 || true
      times >"$run/times"
      tail -1 "$run/times" | awk '{
        split($1, u, /[ms]/); split($2, s, /[ms]/);
        printf "%.3f %.3f\n", u[1] * 60 + u[2], s[1] * 60 + s[2] }'
    )
  )
  end=$(date +%s.%N)
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
  requests=$(cat "$run"/dump/*.log 2>/dev/null | wc -l)
  if ! grep -q "^summary\|flashed" "$run/station.out"; then
    echo "station output:" >&2
    tail -5 "$run/station.out" >&2
  fi
  awk -v n="$n" -v w="$(awk -v a="$start" -v b="$end" "BEGIN { print b - a }")" -v u="$user" -v s="$sys" -v r="$requests" \
    'BEGIN { printf "%8d %9.2f %9.3f %9.3f %9d %12.1f %12.1f\n", n, w, u, s, r, u * 1e6 / r, s * 1e6 / r }'
done
