#!/usr/bin/env bash
# The engine on a lossy link: the testbed serves a random file (40 MiB by default) and
# closes every answer after 2 MiB of body, and `veraz-get` is run again and again, as a
# user would, until the file is whole (at most BENCH_RUNS times). Reports the runs, how
# each ended, and the bytes served over the file's size, counted by the testbed (the
# "bytes_sent" of every GET in /__testbed/requests).
#
# usage: bench/veraz-lossy.sh [BUILD_DIR]     (default: build)
# env:   BENCH_SIZE_MIB (40), BENCH_RESET_BYTES (2097152), BENCH_RUNS (30), BENCH_THREADS (1),
#        BENCH_DIR (a fresh folder under /var/tmp, removed afterwards unless given)
set -euo pipefail
. "$(dirname "$0")/lib.sh"

bench_build_dir "${1:-}"
veraz_get=$build/veraz/cli/veraz-get
testbed=$build/testbed/vantrel-testbed
size_mib=${BENCH_SIZE_MIB:-40}
reset_bytes=${BENCH_RESET_BYTES:-2097152}
max_runs=${BENCH_RUNS:-30}
threads=${BENCH_THREADS:-1}

for binary in "$veraz_get" "$testbed"; do
  [ -x "$binary" ] || { echo "not built: $binary" >&2; exit 1; }
done
bench_install_missing curl:curl

work=${BENCH_DIR:-$(mktemp -d -p /var/tmp veraz-lossy.XXXXXX)}
mkdir -p "$work/www" "$work/out"
testbed_pid=
cleanup() {
  if [ -n "$testbed_pid" ]; then kill "$testbed_pid" 2>/dev/null || true; wait "$testbed_pid" 2>/dev/null || true; fi
  if [ -z "${BENCH_DIR:-}" ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

file=$work/www/file.bin
head -c $((size_mib * 1048576)) /dev/urandom > "$file"
expected_sha=$(sha256sum "$file" | cut -d' ' -f1)

# The first line the testbed prints names its port.
coproc TESTBED { exec "$testbed" --root "$work/www" 2>"$work/testbed.err"; }
testbed_pid=$TESTBED_PID
read -r -t 10 first_line <&"${TESTBED[0]}" || { echo "the testbed did not start" >&2; cat "$work/testbed.err" >&2; exit 1; }
base=http://${first_line##* }
control() { curl -sf --max-time 10 "$@"; }
control -X POST -d "{\"path\": \"/file.bin\", \"reset_after_bytes\": $reset_bytes, \"method\": \"GET\"}" \
  "$base/__testbed/fault" >/dev/null

out=$work/out/file.bin
runs=0
outcomes=()
while [ "$runs" -lt "$max_runs" ]; do
  runs=$((runs + 1))
  set +e
  "$veraz_get" "$base/file.bin" "$out" --threads "$threads" 2>"$work/run.err"
  code=$?
  set -e
  outcomes+=("$(grep -o '^result .*' "$work/run.err" | tail -1 | cut -d' ' -f3)")
  [ "$code" -eq 0 ] && break
done

whole=no
[ -f "$out" ] && [ "$(sha256sum "$out" | cut -d' ' -f1)" = "$expected_sha" ] && whole=yes
control "$base/__testbed/requests" > "$work/requests.json"
python3 - "$work/requests.json" "$((size_mib * 1048576))" "$runs" "$whole" "$reset_bytes" "${outcomes[*]}" <<'PY'
import json, sys, collections
requests = json.load(open(sys.argv[1]))
size, runs, whole, reset, outcomes = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], int(sys.argv[5]), sys.argv[6].split()
gets = [r for r in requests if r.get("method") == "GET" and r.get("path") == "/file.bin"]
served = sum(r.get("bytes_sent", 0) for r in gets)
mib = 1048576
print(f"file {size / mib:.0f} MiB, every answer closed after {reset / mib:.1f} MiB of body")
print(f"runs of veraz-get: {runs}, file whole: {whole}")
print("outcomes: " + ", ".join(f"{n} x {o}" for o, n in collections.Counter(outcomes).items()))
print(f"GET requests: {len(gets)}, bytes served: {served / mib:.1f} MiB, {served / size:.2f}x the file")
PY
[ "$whole" = yes ]
