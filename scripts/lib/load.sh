# The load mode of scripts/bench: how a run holds up beside other work. Sourced by scripts/bench after
# the build, with BIN, DATA, ROOT, JOBS, BASE_REV and input_file defined.

# run_timed OUT BINARY ARG...: runs once; appends "wall cpu" (seconds) to OUT.
run_timed() {
  local out="$1"
  shift
  /usr/bin/time -f "%e %U %S" -o "$out.one" timeout "$CASE_SECONDS" "$@" >/dev/null 2>&1 || true
  awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$out.one" >>"$out"
}

# median FILE COLUMN: the median of a column of numbers.
median() {
  sort -g -k "$2,$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

# level_seconds RESOLUTION: the seconds of the "Error[RESOLUTION]" line of a --verbose run on standard input.
level_seconds() {
  awk -v label="$(printf 'Error[%2d]:' "$1")" 'index($0, label) { if (match($0, /[0-9.]+ \(s\)/)) print substr($0, RSTART, RLENGTH - 4) }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# case_args D COUNT DEPTH: the Wendelgrid arguments of a case.
case_args() { echo "--in $(input_file "$1" "$2") --depth $3"; }

# build_base REV: builds Wendelgrid of a git revision (Release) below build/bench-base and prints its path.
build_base() {
  local dir="$ROOT/build/bench-base"
  rm -rf "$dir/src"
  mkdir -p "$dir/src"
  git -C "$ROOT" archive "$1" | tar -x -C "$dir/src"
  cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DWENDELGRID_TESTS=OFF >/dev/null
  cmake --build "$dir/build" -j "$JOBS" --target Wendelgrid >/dev/null
  echo "$dir/build/Wendelgrid"
}

# busy_loops N: starts N busy shell loops in the background; their PIDs go to BUSY_PIDS.
BUSY_PIDS=()
busy_loops() {
  BUSY_PIDS=()
  local i
  for ((i = 0; i < $1; i++)); do
    (while :; do :; done) &
    BUSY_PIDS+=($!)
  done
}
stop_busy_loops() {
  [ ${#BUSY_PIDS[@]} -eq 0 ] || kill "${BUSY_PIDS[@]}" 2>/dev/null || true
  wait "${BUSY_PIDS[@]}" 2>/dev/null || true
  BUSY_PIDS=()
}

run_load_mode() {
  local cores work
  cores="$(nproc)"
  work="$DATA/load"
  rm -rf "$work"
  mkdir -p "$work"
  trap stop_busy_loops EXIT
  echo "== load mode on $cores hardware threads; load average $(cut -d' ' -f1-3 /proc/loadavg)"
  local row

  if [ -n "$BASE_REV" ]; then
    local base threads
    base="$(build_base "$BASE_REV")"
    for threads in ${LOAD_THREADS:-default}; do
      local env=()
      [ "$threads" = default ] || env=(env OMP_NUM_THREADS="$threads")
      echo "-- alone on $threads threads, against $BASE_REV (median of three interleaved pairs; at most 1.05 is the aim)"
      for spec in "3 100000 8" "3 100000 10" "4 10000 5" "3 3000 5"; do
        # shellcheck disable=SC2086,SC2046
        set -- $spec
        rm -f "$work/a" "$work/b"
        local pair
        for pair in 1 2 3; do
          # shellcheck disable=SC2046
          run_timed "$work/b" "${env[@]}" "$base" $(case_args "$@")
          # shellcheck disable=SC2046
          run_timed "$work/a" "${env[@]}" "$BIN/Wendelgrid" $(case_args "$@")
        done
        printf '   D=%s %7s samples depth %-2s  this %6.2f s  %s %6.2f s  ratio %s  (load %s)\n' "$1" "$2" "$3" \
          "$(median "$work/a" 1)" "$BASE_REV" "$(median "$work/b" 1)" \
          "$(ratio "$(median "$work/a" 1)" "$(median "$work/b" 1)")" "$(cut -d' ' -f1 /proc/loadavg)"
      done
      # The coarse levels of the solve are hundreds of short loops per sweep: where the choice between
      # the calling thread and a team goes wrong, level 3 ("Error[ 8]") shows it first, and its spread
      # over runs shows whether the choice is the same from run to run.
      echo "-- level 3 of D=3 100000 samples depth 10 (--verbose), five runs each, interleaved"
      rm -f "$work/la" "$work/lb"
      for pair in 1 2 3 4 5; do
        # shellcheck disable=SC2046
        "${env[@]}" "$base" $(case_args 3 100000 10) --verbose 2>/dev/null | level_seconds 8 >>"$work/lb"
        # shellcheck disable=SC2046
        "${env[@]}" "$BIN/Wendelgrid" $(case_args 3 100000 10) --verbose 2>/dev/null | level_seconds 8 >>"$work/la"
      done
      printf '   this %s s (median %s)  %s %s s (median %s)  (load %s)\n' "$(sort -g "$work/la" | tr '\n' ' ')" \
        "$(median "$work/la" 1)" "$BASE_REV" "$(sort -g "$work/lb" | tr '\n' ' ')" "$(median "$work/lb" 1)" \
        "$(cut -d' ' -f1 /proc/loadavg)"
    done
  fi

  echo "-- four copies at once against four one after the other (wall; at most 1.0, aim 0.5)"
  for spec in "3 3000 5" "3 100000 8"; do
    # shellcheck disable=SC2086
    set -- $spec
    local start end sequential together
    # shellcheck disable=SC2046
    run_timed "$work/warm" "$BIN/Wendelgrid" $(case_args "$@")
    start=$(date +%s.%N)
    # shellcheck disable=SC2046
    for row in 1 2 3 4; do "$BIN/Wendelgrid" $(case_args "$@") >/dev/null 2>&1; done
    end=$(date +%s.%N)
    sequential=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
    start=$(date +%s.%N)
    local pids=()
    # shellcheck disable=SC2046
    for row in 1 2 3 4; do
      "$BIN/Wendelgrid" $(case_args "$@") >/dev/null 2>&1 &
      pids+=($!)
    done
    wait "${pids[@]}"
    end=$(date +%s.%N)
    together=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
    printf '   D=%s %7s samples depth %-2s  at once %6.2f s  one after the other %6.2f s  ratio %s\n' \
      "$1" "$2" "$3" "$together" "$sequential" "$(ratio "$together" "$sequential")"
  done

  echo "-- beside one busy loop per hardware thread against alone (wall, median of three; at most 3, aim 2)"
  for spec in "3 3000 5" "3 100000 8"; do
    # shellcheck disable=SC2086
    set -- $spec
    rm -f "$work/alone" "$work/busy"
    for row in 1 2 3; do
      # shellcheck disable=SC2046
      run_timed "$work/alone" "$BIN/Wendelgrid" $(case_args "$@")
    done
    busy_loops "$cores"
    for row in 1 2 3; do
      # shellcheck disable=SC2046
      run_timed "$work/busy" "$BIN/Wendelgrid" $(case_args "$@")
    done
    stop_busy_loops
    printf '   D=%s %7s samples depth %-2s  busy %6.2f s  alone %6.2f s  ratio %s\n' "$1" "$2" "$3" \
      "$(median "$work/busy" 1)" "$(median "$work/alone" 1)" "$(ratio "$(median "$work/busy" 1)" "$(median "$work/alone" 1)")"
  done

  echo "-- OMP_NUM_THREADS=2: CPU seconds over wall seconds (at most 2.5)"
  rm -f "$work/two"
  # shellcheck disable=SC2046
  OMP_NUM_THREADS=2 run_timed "$work/two" "$BIN/Wendelgrid" $(case_args 3 100000 8)
  read -r wall cpu <"$work/two"
  printf '   D=3  100000 samples depth 8   wall %6.2f s  CPU %6.2f s  ratio %s\n' "$wall" "$cpu" "$(ratio "$cpu" "$wall")"
  echo "== load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
}
