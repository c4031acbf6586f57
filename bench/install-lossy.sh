#!/usr/bin/env bash
# The whole silent install over connections that keep breaking.
#
# Serves one component archive of about 40 MiB (7z, stored, random bytes) from the testbed,
# which resets every connection to the archive after BENCH_RESET_MIB of its body, and runs
# the packed installer silently in a fresh prefix. Reports whether the install completed
# (exit code 0 and the component's setup ran), its wall time, and the archive bytes the
# testbed sent, summed over its record of served requests (GET /__testbed/requests,
# "bytes_sent"), against the archive's size.
#
# Builds nothing: it runs what the build folder holds.
# usage: bench/install-lossy.sh [BUILD_DIR]     (default: build)
# env:   BENCH_ARCHIVE_MIB (40), BENCH_RESET_MIB (2), BENCH_TIMEOUT_S (900),
#        BENCH_DIR (a fresh folder under /var/tmp, removed at the end unless given)
set -euo pipefail
. "$(dirname "$0")/lib.sh"

bench_build_dir "${1:-}"
archive_mib=${BENCH_ARCHIVE_MIB:-40}
reset_mib=${BENCH_RESET_MIB:-2}
timeout_s=${BENCH_TIMEOUT_S:-900}

installer_bin=$build/src/boot/vantrel-installer
pack=$build/tools/pack/vantrel-pack
testbed_bin=$build/testbed/vantrel-testbed
for f in "$installer_bin" "$pack" "$testbed_bin"; do
  [ -x "$f" ] || { echo "not built: $f" >&2; exit 1; }
done

bench_install_missing 7zz:7zip curl:curl

work=${BENCH_DIR:-$(mktemp -d -p /var/tmp install-lossy.XXXXXX)}
mkdir -p "$work/served/files" "$work/run"
testbed_pid=
cleanup() {
  [ -n "$testbed_pid" ] && kill "$testbed_pid" 2>/dev/null && wait "$testbed_pid" 2>/dev/null
  if [ -z "${BENCH_DIR:-}" ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

name=VantrelEngine
archive=$work/served/files/$name.7z
if [ ! -s "$archive" ]; then
  echo "building $name.7z (${archive_mib} MiB)" >&2
  staging=$work/staging
  rm -rf "$staging"; mkdir -p "$staging"
  printf '#!/bin/sh\n# Stand-in for a component setup: records its start.\n[ -n "$VANTREL_SETUP_RECORD" ] && echo "$(basename "$(dirname "$0")")" >> "$VANTREL_SETUP_RECORD"\nexit 0\n' \
    > "$staging/Setup.exe"
  chmod 755 "$staging/Setup.exe"
  head -c $((archive_mib * 1048576)) /dev/urandom > "$staging/payload.bin"
  (cd "$staging" && 7zz a -t7z -mx0 -bd -bso0 "$archive.part" . && mv "$archive.part" "$archive")
  rm -rf "$staging"
fi
size=$(stat -c %s "$archive")

port=$(free_port)
base=http://127.0.0.1:$port
python3 - "$archive" "$base/files/$name.7z" "$size" $((reset_mib * 1048576)) > "$work/scenario.json" <<'PY'
import hashlib, json, sys
path, url, size, reset = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
md5 = hashlib.md5()
with open(path, "rb") as f:
    for block in iter(lambda: f.read(1 << 20), b""):
        md5.update(block)
component = {"name": "VantrelEngine", "type": 2, "url": url, "md5": md5.hexdigest(), "size": size,
             "version": "1.0.0.1"}
answer = {"code": 0, "data": {"version": "5.1.0.7", "exp_id": "exp-1", "components": [component]}}
print(json.dumps({"answers": {"/v3/pczon_client_update": {"status": 200, "body": answer}},
                  "faults": [{"path": "/files/VantrelEngine.7z", "method": "GET", "reset_after_bytes": reset}]}))
PY
"$testbed_bin" --root "$work/served" --port "$port" --scenario "$work/scenario.json" \
  --parent-pid $$ >"$work/testbed.out" 2>&1 &
testbed_pid=$!
for _ in $(seq 100); do
  grep -q "listening on" "$work/testbed.out" 2>/dev/null && break
  sleep 0.1
done
grep -q "listening on" "$work/testbed.out" || { cat "$work/testbed.out" >&2; exit 1; }

export VANTREL_BACKEND_URL=$base
export VANTREL_TEST_BACKEND_URL=$base
export VANTREL_REPORT_SERVICE=127.0.0.1:9
export VANTREL_PREFIX=$work/run/prefix
export VANTREL_SETUP_RECORD=$work/run/setups.txt
mkdir -p "$VANTREL_PREFIX"
installer=$VANTREL_PREFIX/VantrelInstaller.exe
cp "$installer_bin" "$installer"
"$pack" "$installer" --json '{"channel_id":4242,"install_mode":2}' >/dev/null

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
start=$(date +%s%N)
set +e
timeout "$timeout_s" "$installer" --mode=2 --full-install 1 >"$work/run/out.txt" 2>&1
code=$?
set -e
end=$(date +%s%N)
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

setups=0
[ -f "$VANTREL_SETUP_RECORD" ] && setups=$(wc -l < "$VANTREL_SETUP_RECORD")
curl -sf "$base/__testbed/requests" > "$work/requests.json"
python3 - "$work/requests.json" "$size" "$code" "$setups" "$start" "$end" "$reset_mib" <<'PY'
import json, sys
requests = json.load(open(sys.argv[1]))
size, code, setups = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
wall = (int(sys.argv[6]) - int(sys.argv[5])) / 1e9
path = "/files/VantrelEngine.7z"
gets = [r for r in requests if r.get("path") == path and r.get("method") == "GET"]
sent = sum(r.get("bytes_sent", 0) for r in gets)
completed = code == 0 and setups == 1
print(f"archive: {size} bytes ({size / 1048576:.1f} MiB), connections reset after {sys.argv[7]} MiB")
print(f"completed: {'yes' if completed else 'no'} (exit code {code}, setups run {setups}), wall {wall:.1f} s")
print(f"archive GETs: {len(gets)}, bytes sent {sent} ({sent / 1048576:.1f} MiB), "
      f"{sent / size:.2f}x the archive (testbed's GET /__testbed/requests, bytes_sent)")
PY
# The attempts as the installer's log tells them.
find "$VANTREL_PREFIX" -name '*.log' -exec grep -hE "download [0-9]+ times|curl download error|winhttp download error" {} + \
  2>/dev/null | head -40 || true
