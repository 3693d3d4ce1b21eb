# Shared by the scripts: the repository root, the build parallelism and the package installer.
# Sourced, not executed.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}" # JOBS=N in the environment overrides

# ensure_packages PKG...: installs the Debian packages that are missing, with apt-get directly as root and
# through sudo otherwise.
ensure_packages() {
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local run=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || { echo "need root or sudo to install ${missing[*]}" >&2; return 1; }
    run=(sudo)
  fi
  "${run[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${run[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

BUILD_PACKAGES=(cmake make g++ libeigen3-dev libgtest-dev)
# The fuzz build: clang with libFuzzer and the sanitizer runtimes, and clang's OpenMP runtime.
FUZZ_PACKAGES=(clang libclang-rt-14-dev libomp-14-dev)

# configure_and_build DIR CMAKE-ARGS...: configures DIR below build/ and builds every target.
configure_and_build() {
  local dir="$ROOT/build/$1"
  shift
  cmake -S "$ROOT" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

# run_fuzzer NAME SECONDS: runs the fuzz target build/fuzz/fuzz/NAME for SECONDS on a fresh copy of its
# seed corpus fuzz/corpus (with the dictionary fuzz/NAME.dict when there is one), each input limited to 10 s
# and the process to 2 GiB. A crash, a sanitizer report, a leak, a slow input or an allocation beyond the
# limit ends the fuzzer with a non-zero status; the input that caused it is kept below
# build/fuzz/run-NAME/artifacts and the run fails.
run_fuzzer() {
  local name="$1" seconds="$2"
  local work="$ROOT/build/fuzz/run-$name"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp "$ROOT/fuzz/corpus/"* "$work/corpus/"
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix="$work/artifacts/")
  [ -f "$ROOT/fuzz/$name.dict" ] && options+=(-dict="$ROOT/fuzz/$name.dict")
  if ! "$ROOT/build/fuzz/fuzz/$name" "${options[@]}" "$work/corpus" >"$work/log" 2>&1; then
    tail -n 80 "$work/log" >&2
    echo "fuzzing $name found a problem; the input is in $work/artifacts" >&2
    return 1
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$work/log" || true
}
