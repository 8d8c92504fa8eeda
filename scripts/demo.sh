#!/usr/bin/env bash
# The main job in one command: installs what a fresh Debian machine lacks,
# builds the library and the tools, and prints the built-in test chart at
# 720 x 720 dpi through the library (kvprint, standing in for the RIP) to
# the substitute control board (kvboard). Both run inside a private network
# namespace (unshare -rn, loopback only), so nothing touches this machine's
# network. kvboard then writes its print preview and compares it with the
# chart, pixel for pixel.
#   KVPRINT_DEMO_DIR   where the files go (default: demo/ in the tree)
#   KVPRINT_JOBS       parallel build jobs (default: nproc)
#   extra arguments    go to kvprint (e.g. --xdpi 360 --colors 6 --png y.png ...)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="${KVPRINT_DEMO_DIR:-$ROOT/demo}"
JOBS="${KVPRINT_JOBS:-$(nproc)}"

step() { printf '\n==== %s\n' "$*"; }

# The job's own options; the caller's arguments come after them, and kvprint
# takes the last --xdpi and --ydpi it is given.
DEMO_JOB=(--xdpi 720 --ydpi 720)

# kvprint's arguments -> what it prints, in words ("the test chart at 360 x
# 720 dpi"), as kvprint reads them.
describe_job() {
  local args=("$@") xdpi="" ydpi="" what="the test chart" i
  for ((i = 0; i < ${#args[@]}; i++)); do
    case "${args[i]}" in
      --xdpi) xdpi="${args[i + 1]:-}"; i=$((i + 1)) ;;
      --xdpi=*) xdpi="${args[i]#--xdpi=}" ;;
      --ydpi) ydpi="${args[i + 1]:-}"; i=$((i + 1)) ;;
      --ydpi=*) ydpi="${args[i]#--ydpi=}" ;;
      --png) what="the PNG planes"; i=$((i + 1)) ;;
      --png=*) what="the PNG planes" ;;
    esac
  done
  echo "$what at $xdpi x $ydpi dpi"
}

if [[ "${1:-}" == "--describe-job" ]]; then  # for the tests: the step line's words
  shift
  describe_job "${DEMO_JOB[@]}" "$@"
  exit 0
fi

if [[ "${1:-}" == "--in-namespace" ]]; then
  # Second stage, inside the namespace: board first, then the feeder.
  shift
  ip link set lo up
  cd "$OUT"
  rm -f board.log preview.png preview-diff.png preview.txt
  "$ROOT/build/tools/kvboard/kvboard" --exit-on-end --log board.log \
    --preview preview --reference chart.ref >board.out 2>&1 &
  board=$!
  for _ in $(seq 500); do
    grep -q "listening on" board.out 2>/dev/null && break
    sleep 0.01
  done
  if ! grep -q "listening on" board.out 2>/dev/null; then
    cat board.out
    kill "$board" 2>/dev/null || true
    echo "demo: kvboard did not start" >&2
    exit 1
  fi
  set +e
  KVPRINT_PRNLOG_DIR="$OUT/Prnlog" "$ROOT/build/tools/kvprint/kvprint" \
    "${DEMO_JOB[@]}" --reference chart.ref --board-log board.log "$@"
  printed=$?
  # 5: the job stopped early; the preview still shows what reached the paper.
  if ((printed != 0 && printed != 5)); then
    kill "$board" 2>/dev/null
    wait "$board" 2>/dev/null
    exit "$printed"
  fi
  # The board ends at the print end; after a cancel none comes, so it is
  # asked to stop (it writes the preview either way).
  for _ in $(seq 300); do
    kill -0 "$board" 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM "$board" 2>/dev/null
  wait "$board"
  compared=$?
  set -e
  sed -n '/^print preview/,$p' board.out
  if ((printed != 0)); then exit "$printed"; fi
  exit "$compared"
fi

# ---- what a fresh machine lacks -------------------------------------------
install_missing() {
  local pkgs=(cmake ninja-build g++ libgtest-dev libgmock-dev libpng-dev pkg-config iproute2
              util-linux)
  local missing=()
  for p in "${pkgs[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  ((${#missing[@]} == 0)) && return
  step "installing: ${missing[*]}"
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update
  "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}
if command -v dpkg >/dev/null 2>&1; then
  install_missing
fi

# ---- build ----------------------------------------------------------------
step "building (build/)"
cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$ROOT/build" -j "$JOBS" --target KVPrintAPI kvprint kvboard

# ---- the job, in a network namespace of its own ------------------------------
mkdir -p "$OUT/Prnlog"
if ! unshare -rn true 2>/dev/null; then
  echo "demo: this machine gives no private network namespace (unshare -rn failed)." >&2
  echo "      The demo never runs the driver on the machine's own network; enable" >&2
  echo "      unprivileged user namespaces (sysctl kernel.unprivileged_userns_clone=1)." >&2
  exit 1
fi
step "printing $(describe_job "${DEMO_JOB[@]}" "$@") on the substitute board"
set +e
unshare -rn "$ROOT/scripts/demo.sh" --in-namespace "$@"
rc=$?
set -e

step "files"
echo "  print preview:    $OUT/preview.png"
echo "  differences:      $OUT/preview-diff.png"
echo "  preview summary:  $OUT/preview.txt"
echo "  reference raster: $OUT/chart.ref"
echo "  board packet log: $OUT/board.log"
case $rc in
  0) unprinted=$(sed -n 's/^  result: .*; \(.*\) not printable on this head$/\1/p' \
       "$OUT/preview.txt" 2>/dev/null)
     if [[ -n "$unprinted" ]]; then
       echo "demo: the preview matches the chart on the printable planes;" \
         "$unprinted not printable on this head"
     else
       echo "demo: the preview matches the chart"
     fi ;;
  1) echo "demo: the preview differs from the chart (see preview.txt and preview-diff.png)" ;;
  *) echo "demo: the job did not complete (exit status $rc)" ;;
esac
exit "$rc"
