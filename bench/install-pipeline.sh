#!/usr/bin/env bash
# The whole silent install against its parts run one after another.
#
# Builds three component archives of about 150 MiB each (7z, LZMA2 at level 1, of text
# that compresses like program files do), serves them from nginx on 127.0.0.1 and the
# component answer from the testbed, then times:
#   installer  the packed installer in silent mode in a fresh prefix: manifest, downloads
#              with their MD5 checks, extraction, setups, registry values;
#   parts      for each component in turn: veraz-get, md5sum, 7zz x, its setup.
# Prints the median wall time, CPU time (user + system) and peak RSS of each, and the
# median time of each kind of part. The archives are kept in BENCH_DIR between runs.
#
# usage: bench/install-pipeline.sh [BUILD_DIR]     (default: build)
# env:   BENCH_COMPONENT_MIB (150), BENCH_REPS (3), BENCH_DIR (a fresh folder under /var/tmp)
set -euo pipefail
. "$(dirname "$0")/lib.sh"

bench_build_dir "${1:-}"
component_mib=${BENCH_COMPONENT_MIB:-150}
reps=${BENCH_REPS:-3}

cmake --build "$build" -j "$(nproc)" --target vantrel-installer vantrel-pack vantrel-testbed veraz-get >/dev/null
installer_bin=$build/src/boot/vantrel-installer
pack=$build/tools/pack/vantrel-pack
testbed_bin=$build/testbed/vantrel-testbed
veraz_get=$build/veraz/cli/veraz-get
for f in "$installer_bin" "$pack" "$testbed_bin" "$veraz_get"; do
  [ -x "$f" ] || { echo "not built: $f" >&2; exit 1; }
done

# Bench-only tools, installed on first use.
bench_install_missing nginx:nginx 7zz:7zip curl:curl /usr/bin/time:time
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=${BENCH_DIR:-$(mktemp -d -p /var/tmp install-bench.XXXXXX)}
mkdir -p "$work/www/files" "$work/nginx/logs" "$work/nginx/tmp" "$work/runs"
chmod 755 "$work" "$work/www" "$work/www/files"
nginx_pid=
testbed_pid=
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  [ -n "$testbed_pid" ] && kill "$testbed_pid" 2>/dev/null && wait "$testbed_pid" 2>/dev/null
  if [ -z "${BENCH_DIR:-}" ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

names=(MorluneStore VantrelEngine VantrelAndroid)
types=(1 2 3)
setup_script='#!/bin/sh
# Stand-in for a component setup: records its start.
if [ -n "$VANTREL_SETUP_RECORD" ]; then printf "%s\n" "$(basename "$(dirname "$0")")" >> "$VANTREL_SETUP_RECORD"; fi
exit 0
'
# Base64 text compresses to about 3/4 with LZMA; the payload is sized for the archive.
payload_bytes=$((component_mib * 1048576 * 4 / 3))
for i in "${!names[@]}"; do
  name=${names[$i]}
  archive=$work/www/files/$name.7z
  [ -s "$archive" ] && continue
  echo "building $name.7z (${component_mib} MiB)" >&2
  staging=$work/staging/$name
  rm -rf "$staging"; mkdir -p "$staging"
  printf '%s' "$setup_script" > "$staging/Setup.exe"
  chmod 755 "$staging/Setup.exe"
  # The last head stops reading early: base64's SIGPIPE is expected, not a failure.
  { head -c $((payload_bytes * 3 / 4)) /dev/urandom | base64 -w 76 || true; } | head -c "$payload_bytes" > "$staging/payload.bin"
  if [ "${types[$i]}" = 1 ]; then
    # What the installer waits for after the store's setup.
    printf '#!/bin/sh\nexit 0\n' > "$staging/VantrelLauncher.exe"
    printf '#!/bin/sh\nexit 0\n' > "$staging/Uninstall.exe"
    mkdir -p "$staging/resources/icon"; printf '\0\0\1\0' > "$staging/resources/icon/apk.ico"
  fi
  (cd "$staging" && 7zz a -t7z -mx1 -bd -bso0 "$archive.part" . && mv "$archive.part" "$archive")
  rm -rf "$staging"
done
chmod 644 "$work"/www/files/*.7z

port_files=$(free_port)
port_backend=$(free_port)
{
nginx_conf_head "$work/nginx"
cat <<CONF
  server {
    listen 127.0.0.1:$port_files;
    root $work/www;
  }
}
CONF
} > "$work/nginx/nginx.conf"
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
files_url=http://127.0.0.1:$port_files/files

python3 - "$work" "$files_url" "${names[*]}" "${types[*]}" > "$work/scenario.json" <<'PY'
import hashlib, json, os, sys
work, base, names, types = sys.argv[1], sys.argv[2], sys.argv[3].split(), sys.argv[4].split()
components = []
for name, kind in zip(names, types):
    path = os.path.join(work, "www", "files", name + ".7z")
    md5 = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            md5.update(block)
    components.append({"name": name, "type": int(kind), "url": f"{base}/{name}.7z", "md5": md5.hexdigest(),
                       "size": os.path.getsize(path), "version": "1.0.0.1"})
answer = {"code": 0, "data": {"version": "5.1.0.7", "exp_id": "exp-1", "components": components}}
print(json.dumps({"answers": {"/v3/pczon_client_update": {"status": 200, "body": answer}}}))
PY
mkdir -p "$work/backend"
"$testbed_bin" --root "$work/backend" --port "$port_backend" --scenario "$work/scenario.json" \
  --parent-pid $$ >"$work/testbed.out" 2>&1 &
testbed_pid=$!
for _ in $(seq 100); do
  grep -q "listening on" "$work/testbed.out" 2>/dev/null && curl -sfI "$files_url/${names[0]}.7z" >/dev/null && break
  sleep 0.1
done

export VANTREL_BACKEND_URL=http://127.0.0.1:$port_backend
export VANTREL_TEST_BACKEND_URL=$VANTREL_BACKEND_URL
export VANTREL_REPORT_SERVICE=127.0.0.1:9
threads=$(nproc)
results=$work/results.tsv
: > "$results"

# timed NAME COMMAND...: one run under /usr/bin/time -v, appended to the results.
timed() {
  local name=$1; shift
  /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/out.txt" 2>&1 || {
    echo "$name failed:" >&2; tail -20 "$work/out.txt" >&2; exit 1; }
  printf '%s\t%s\n' "$name" "$(time_figures "$work/time.txt")" >> "$results"
}

run_installer() {
  local run=$work/runs/installer
  rm -rf "$run"; mkdir -p "$run/prefix"
  export VANTREL_PREFIX=$run/prefix
  export VANTREL_SETUP_RECORD=$run/setups.txt
  cp "$installer_bin" "$run/prefix/VantrelInstaller.exe"
  "$pack" "$run/prefix/VantrelInstaller.exe" --json '{"channel_id":4242,"install_mode":2}' >/dev/null
  sync
  timed installer "$run/prefix/VantrelInstaller.exe" --mode=2 --full-install 1
  [ "$(wc -l < "$run/setups.txt")" -eq 3 ] || { echo "installer ran $(wc -l < "$run/setups.txt") setups" >&2; exit 1; }
  unset VANTREL_PREFIX VANTREL_SETUP_RECORD
  rm -rf "$run"
}

run_parts() {
  local run=$work/runs/parts
  rm -rf "$run"; mkdir -p "$run/dl" "$run/out"
  export VANTREL_SETUP_RECORD=$run/setups.txt
  sync
  local start end
  start=$(date +%s%N)
  for name in "${names[@]}"; do
    timed download "$veraz_get" "$files_url/$name.7z" "$run/dl/$name.7z" --threads "$threads"
    timed md5sum md5sum "$run/dl/$name.7z"
    timed extract 7zz x -y -bd -o"$run/out/$name" "$run/dl/$name.7z"
    timed setup sh "$run/out/$name/Setup.exe"
  done
  end=$(date +%s%N)
  printf 'parts\t%s\t-\t-\n' "$(python3 -c "print(f'{($end - $start) / 1e9:.3f}')")" >> "$results"
  [ "$(wc -l < "$run/setups.txt")" -eq 3 ] || { echo "parts ran $(wc -l < "$run/setups.txt") setups" >&2; exit 1; }
  unset VANTREL_SETUP_RECORD
  rm -rf "$run"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
for rep in $(seq "$reps"); do
  echo "round $rep" >&2
  # Alternating order, so neither side always runs on a warmer machine.
  if [ $((rep % 2)) -eq 1 ]; then run_installer; run_parts; else run_parts; run_installer; fi
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

python3 - "$results" "$reps" "$work/www/files" <<'PY'
import sys, os, statistics, collections
rows = collections.defaultdict(list)
for line in open(sys.argv[1]):
    name, wall, cpu, rss = line.rstrip("\n").split("\t")
    rows[name].append((float(wall), None if cpu == "-" else float(cpu), None if rss == "-" else float(rss)))
reps = int(sys.argv[2])
sizes = [os.path.getsize(os.path.join(sys.argv[3], f)) / 1048576 for f in sorted(os.listdir(sys.argv[3]))]
print("archives: " + ", ".join(f"{s:.1f} MiB" for s in sizes))
def med(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")
print(f"{'run':<10} {'wall s':>8} {'cpu s':>8} {'peak MiB':>9}")
for name in ("installer", "parts"):
    v = rows[name]
    print(f"{name:<10} {med(x[0] for x in v):>8.2f} {med(x[1] for x in v):>8.2f} {med(x[2] for x in v):>9.1f}")
print("parts, summed over the three components (median of the rounds):")
for name in ("download", "md5sum", "extract", "setup"):
    v = rows[name]
    per_round = [sum(x[0] for x in v[i * 3:(i + 1) * 3]) for i in range(reps)]
    cpu_round = [sum(x[1] for x in v[i * 3:(i + 1) * 3]) for i in range(reps)]
    print(f"  {name:<10} {statistics.median(per_round):>8.2f} {statistics.median(cpu_round):>8.2f}")
PY
