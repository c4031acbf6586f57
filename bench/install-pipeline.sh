#!/usr/bin/env bash
# The whole silent install against its parts, and how well it overlaps downloads with
# extractions.
#
# Serves component archives from nginx on 127.0.0.1 (each URL carries its per-connection
# rate limit: /rate/<bytes per second>/..., 0 for none) and the component answer from the
# testbed. Two sets of three archives, 7z with LZMA2 at level 1:
#   text    about BENCH_COMPONENT_MIB each, of base64 text (packs to about 3/4);
#   binary  BENCH_COMPONENT_MIB of data each that packs about 2:1 like program files do
#           (low-entropy code-like runs with some incompressible blocks).
# Each round times:
#   unlimited, text   the packed installer in silent mode in a fresh prefix (manifest,
#                     downloads with their MD5 checks, extraction, setups, registry values)
#                     against its parts one after another: for each component veraz-get,
#                     md5sum, 7zz x, its setup;
#   binary            X: `7zz x` of the three archives, one after another; then for each
#                     case, D: veraz-get of the three archives one after another with the
#                     installer's connections (one per core) and its MD5 digest, and T: the
#                     installer. The cases: "balanced", a per-connection limit chosen from
#                     the first round's X so that D is about X; BENCH_LIMITED_MIB MiB/s per
#                     connection; no limit.
# A perfect pipeline of n archives takes max(D, X) + min(D, X) / n. The download phase
# inside T runs from the installer log's first "start download" line to its last
# "download success" line; against D it shows whether the extractions slow the downloads.
# Prints medians over the rounds. The archives are kept in BENCH_DIR between runs.
#
# Builds nothing: it runs what the build folder holds.
# usage: bench/install-pipeline.sh [BUILD_DIR]     (default: build)
# env:   BENCH_COMPONENT_MIB (150), BENCH_REPS (3), BENCH_DIR (a fresh folder under /var/tmp),
#        BENCH_LIMITED_MIB (20), BENCH_BALANCED_KIB (the balanced case's limit in KiB/s per
#        connection; by default from the first round's X)
set -euo pipefail
. "$(dirname "$0")/lib.sh"

bench_build_dir "${1:-}"
component_mib=${BENCH_COMPONENT_MIB:-150}
reps=${BENCH_REPS:-3}
limited_mib=${BENCH_LIMITED_MIB:-20}
balanced_kib=${BENCH_BALANCED_KIB:-}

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
mkdir -p "$work/www/text" "$work/www/binary" "$work/nginx/logs" "$work/nginx/tmp" "$work/runs"
chmod 755 "$work" "$work/www" "$work/www/text" "$work/www/binary"
nginx_pid=
testbed_pids=()
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  local pid
  for pid in "${testbed_pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  if [ -z "${BENCH_DIR:-}" ]; then rm -rf "$work"; fi
  return 0
}
trap cleanup EXIT

names=(MorluneStore VantrelEngine VantrelAndroid)
types=(1 2 3)
setup_script='#!/bin/sh
# Stand-in for a component setup: records its start.
if [ -n "$VANTREL_SETUP_RECORD" ]; then printf "%s\n" "$(basename "$(dirname "$0")")" >> "$VANTREL_SETUP_RECORD"; fi
exit 0
'

# payload KIND FILE: the bulk of a component.
payload() {
  case $1 in
    text)
      # Base64 text packs to about 3/4 with LZMA; the payload is sized for the archive.
      # The last head stops reading early: base64's SIGPIPE is expected, not a failure.
      local bytes=$((component_mib * 1048576 * 4 / 3))
      { head -c $((bytes * 3 / 4)) /dev/urandom | base64 -w 76 || true; } | head -c "$bytes" > "$2"
      ;;
    binary)
      # 64 KiB blocks: about one in seven random (packed resources), the rest bytes of a
      # skewed 16-symbol alphabet, zero most often (code and tables). Packs about 2:1.
      python3 - "$((component_mib * 1048576))" > "$2" <<'PY'
import os, random, sys
size = int(sys.argv[1])
rng = random.Random(size)
ops = [0x48, 0x89, 0x8b, 0xe8, 0xff, 0x0f, 0x85, 0x84, 0xc3, 0x24, 0x44, 0x4c, 0x8d, 0x01, 0x74]
code = bytes(0 if b < 154 else ops[b % len(ops)] for b in range(256))
out, left = sys.stdout.buffer, size
while left:
    block = os.urandom(min(left, 65536))
    out.write(block if rng.random() < 0.15 else block.translate(code))
    left -= len(block)
PY
      ;;
  esac
}

for kind in text binary; do
  for i in "${!names[@]}"; do
    name=${names[$i]}
    archive=$work/www/$kind/$name.7z
    [ -s "$archive" ] && continue
    echo "building $kind/$name.7z (${component_mib} MiB)" >&2
    staging=$work/staging/$name
    rm -rf "$staging"; mkdir -p "$staging"
    printf '%s' "$setup_script" > "$staging/Setup.exe"
    chmod 755 "$staging/Setup.exe"
    payload "$kind" "$staging/payload.bin"
    if [ "${types[$i]}" = 1 ]; then
      # What the installer waits for after the store's setup.
      printf '#!/bin/sh\nexit 0\n' > "$staging/VantrelLauncher.exe"
      printf '#!/bin/sh\nexit 0\n' > "$staging/Uninstall.exe"
      mkdir -p "$staging/resources/icon"; printf '\0\0\1\0' > "$staging/resources/icon/apk.ico"
    fi
    (cd "$staging" && 7zz a -t7z -mx1 -bd -bso0 "$archive.part" . && mv "$archive.part" "$archive")
    rm -rf "$staging"
  done
  chmod 644 "$work/www/$kind"/*.7z
  (cd "$work/www/$kind" && md5sum "${names[@]/%/.7z}" > md5.txt)
done

port_files=$(free_port)
{
nginx_conf_head "$work/nginx"
cat <<CONF
  server {
    listen 127.0.0.1:$port_files;
    root $work/www;
    location ~ ^/rate/([0-9]+)/(.+)\$ {
      alias $work/www/\$2;
      set \$limit_rate \$1;
    }
  }
}
CONF
} > "$work/nginx/nginx.conf"
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
files_base=http://127.0.0.1:$port_files

# archive_url KIND RATE NAME
archive_url() { printf '%s/rate/%s/%s/%s.7z' "$files_base" "$2" "$1" "$3"; }
# archive_md5 KIND NAME
archive_md5() { awk -v f="$2.7z" '$2 == f { print $1 }' "$work/www/$1/md5.txt"; }

# start_backend KIND RATE: a testbed answering with the archives of KIND at RATE; its URL
# goes to backend[KIND-RATE].
declare -A backend
start_backend() {
  local kind=$1 rate=$2 dir=$work/backend-$1-$2 port
  [ -n "${backend[$kind-$rate]:-}" ] && return 0
  port=$(free_port)
  mkdir -p "$dir/root"
  python3 - "$work/www/$kind" "$(archive_url "$kind" "$rate" NAME)" "${names[*]}" "${types[*]}" \
    > "$dir/scenario.json" <<'PY'
import json, os, sys
folder, url, names, types = sys.argv[1], sys.argv[2], sys.argv[3].split(), sys.argv[4].split()
md5 = dict(reversed(line.split()) for line in open(os.path.join(folder, "md5.txt")))
components = [{"name": name, "type": int(kind), "url": url.replace("NAME", name), "md5": md5[name + ".7z"],
               "size": os.path.getsize(os.path.join(folder, name + ".7z")), "version": "1.0.0.1"}
              for name, kind in zip(names, types)]
answer = {"code": 0, "data": {"version": "5.1.0.7", "exp_id": "exp-1", "components": components}}
print(json.dumps({"answers": {"/v3/pczon_client_update": {"status": 200, "body": answer}}}))
PY
  "$testbed_bin" --root "$dir/root" --port "$port" --scenario "$dir/scenario.json" \
    --parent-pid $$ >"$dir/testbed.out" 2>&1 &
  testbed_pids+=($!)
  for _ in $(seq 100); do
    grep -q "listening on" "$dir/testbed.out" 2>/dev/null && break
    sleep 0.1
  done
  grep -q "listening on" "$dir/testbed.out" || { echo "testbed did not start:" >&2; cat "$dir/testbed.out" >&2; exit 1; }
  backend[$kind-$rate]=http://127.0.0.1:$port
}

for _ in $(seq 100); do
  curl -sfI "$(archive_url text 0 "${names[0]}")" >/dev/null && break
  sleep 0.1
done
limited_rate=$((limited_mib * 1048576))
start_backend text 0
start_backend binary "$limited_rate"
start_backend binary 0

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

# run_installer LABEL BACKEND_URL: T, and the phases of its log.
run_installer() {
  local label=$1 run=$work/runs/installer
  rm -rf "$run"; mkdir -p "$run/prefix"
  export VANTREL_PREFIX=$run/prefix VANTREL_SETUP_RECORD=$run/setups.txt
  export VANTREL_BACKEND_URL=$2 VANTREL_TEST_BACKEND_URL=$2
  cp "$installer_bin" "$run/prefix/VantrelInstaller.exe"
  "$pack" "$run/prefix/VantrelInstaller.exe" --json '{"channel_id":4242,"install_mode":2}' >/dev/null
  sync
  timed "$label" "$run/prefix/VantrelInstaller.exe" --mode=2 --full-install 1
  [ "$(wc -l < "$run/setups.txt")" -eq 3 ] || { echo "installer ran $(wc -l < "$run/setups.txt") setups" >&2; exit 1; }
  local log
  log=$(find "$run/prefix" -name vantrel_install.log | head -n 1)
  [ -n "$log" ] || { echo "no installer log in $run/prefix" >&2; exit 1; }
  log_phases "$label" "$log" >> "$results"
  unset VANTREL_PREFIX VANTREL_SETUP_RECORD VANTREL_BACKEND_URL VANTREL_TEST_BACKEND_URL
  rm -rf "$run"
}

# log_phases LABEL LOG: result rows "before", "phase" and "after" LABEL: seconds from the
# log's start to its first "start download" line, from there to its last "download
# success" line, and from there to the log's end.
log_phases() {
  python3 - "$@" <<'PY2'
import re, sys, datetime
label, marks = sys.argv[1], {"log start": [], "start download": [], "download success": [], "log end": []}
for line in open(sys.argv[2], errors="replace"):
    m = re.match(r"\[(\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})\](?: log (start|end)$|.*?: (start download|download success) )", line)
    if m:
        at = datetime.datetime.strptime("2000-" + m.group(1), "%Y-%m-%d %H:%M:%S.%f")
        marks["log " + m.group(2) if m.group(2) else m.group(3)].append(at)
counts = {k: len(v) for k, v in marks.items()}
if counts != {"log start": 1, "start download": 3, "download success": 3, "log end": 1}:
    sys.exit(f"unexpected installer log: {counts}")
def span(a, b):
    s = (b - a).total_seconds()
    return s + 86400 if s < 0 else s  # past midnight
first, last = min(marks["start download"]), max(marks["download success"])
for name, value in (("before", span(marks["log start"][0], first)), ("phase", span(first, last)),
                    ("after", span(last, marks["log end"][0]))):
    print(f"{name} {label}\t{value:.3f}\t-\t-")
PY2
}

run_parts() {
  local run=$work/runs/parts
  rm -rf "$run"; mkdir -p "$run/dl" "$run/out"
  export VANTREL_SETUP_RECORD=$run/setups.txt
  sync
  local name
  for name in "${names[@]}"; do
    timed download "$veraz_get" "$(archive_url text 0 "$name")" "$run/dl/$name.7z" --threads "$threads"
    timed md5sum md5sum "$run/dl/$name.7z"
    timed extract 7zz x -y -bd -o"$run/out/$name" "$run/dl/$name.7z"
    timed setup sh "$run/out/$name/Setup.exe"
  done
  [ "$(wc -l < "$run/setups.txt")" -eq 3 ] || { echo "parts ran $(wc -l < "$run/setups.txt") setups" >&2; exit 1; }
  unset VANTREL_SETUP_RECORD
  rm -rf "$run"
}

# run_downloads RATE: D, the binary archives one after another, each checked by its MD5.
run_downloads() {
  local rate=$1 run=$work/runs/downloads name
  rm -rf "$run"; mkdir -p "$run"
  sync
  for name in "${names[@]}"; do
    timed "D $rate" "$veraz_get" "$(archive_url binary "$rate" "$name")" "$run/$name.7z" --threads "$threads" \
      --hash-type md5 --hash "$(archive_md5 binary "$name")"
  done
  rm -rf "$run"
}

# run_extractions: X, `7zz x` of the binary archives one after another.
run_extractions() {
  local run=$work/runs/extractions name
  rm -rf "$run"; mkdir -p "$run"
  sync
  for name in "${names[@]}"; do
    timed X 7zz x -y -bd -o"$run/$name" "$work/www/binary/$name.7z"
    [ -x "$run/$name/Setup.exe" ] || { echo "7zz x left no Setup.exe for $name" >&2; exit 1; }
  done
  rm -rf "$run"
}

# The balanced case's limit: the archives' bytes over the installer's connections and X.
balanced_rate() {
  local total
  total=$(cat "$work/www/binary"/*.7z | wc -c)
  python3 - "$results" "$total" "$threads" <<'PY'
import sys
x = sum(float(line.split("\t")[1]) for line in open(sys.argv[1]) if line.startswith("X\t"))
print(max(int(int(sys.argv[2]) / int(sys.argv[3]) / x), 65536))
PY
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
balanced=
for rep in $(seq "$reps"); do
  echo "round $rep" >&2
  run_extractions
  if [ -z "$balanced" ]; then
    if [ -n "$balanced_kib" ]; then balanced=$((balanced_kib * 1024)); else balanced=$(balanced_rate); fi
    start_backend binary "$balanced"
    echo "balanced limit: $balanced bytes/s per connection" >&2
  fi
  # Alternating order, so neither side always runs on a warmer machine.
  if [ $((rep % 2)) -eq 1 ]; then run_installer installer "${backend[text-0]}"; run_parts
  else run_parts; run_installer installer "${backend[text-0]}"; fi
  for rate in $(printf '%s\n' "$balanced" "$limited_rate" 0 | awk '!seen[$0]++'); do
    if [ $((rep % 2)) -eq 1 ]; then run_downloads "$rate"; run_installer "T $rate" "${backend[binary-$rate]}"
    else run_installer "T $rate" "${backend[binary-$rate]}"; run_downloads "$rate"; fi
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

python3 - "$results" "$reps" "$work/www" "$component_mib" "$threads" "$balanced" "$limited_rate" <<'PY'
import sys, os, statistics, collections
results, reps, www, component_mib, threads = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
balanced, limited = int(sys.argv[6]), int(sys.argv[7])
rows = collections.defaultdict(list)
for line in open(results):
    name, wall, cpu, rss = line.rstrip("\n").split("\t")
    rows[name].append((float(wall), None if cpu == "-" else float(cpu), None if rss == "-" else float(rss)))

def med(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")

def per_round(name, column=0):
    """Sums of the three components' runs, one per round."""
    v = rows[name]
    return [sum(x[column] for x in v[i * 3:(i + 1) * 3]) for i in range(len(v) // 3)]

for kind in ("text", "binary"):
    sizes = [os.path.getsize(os.path.join(www, kind, f)) / 1048576 for f in sorted(os.listdir(os.path.join(www, kind)))
             if f.endswith(".7z")]
    print(f"{kind} archives: " + ", ".join(f"{s:.1f} MiB" for s in sizes)
          + (f" (packed {3 * component_mib / sum(sizes):.2f}:1)" if kind == "binary" else ""))

print(f"\nunlimited, text archives: the installer against its parts (median of {reps} rounds)")
# The parts' time is the sum of their own runs, without the script's bookkeeping between them.
parts = ("download", "md5sum", "extract", "setup")
parts_rounds = [sum(r) for r in zip(*(per_round(name) for name in parts))]
parts_cpu = [sum(r) for r in zip(*(per_round(name, 1) for name in parts))]
print(f"{'run':<10} {'wall s':>8} {'cpu s':>8} {'peak MiB':>9}")
v = rows["installer"]
print(f"{'installer':<10} {med(x[0] for x in v):>8.2f} {med(x[1] for x in v):>8.2f} {med(x[2] for x in v):>9.1f}")
print(f"{'parts':<10} {statistics.median(parts_rounds):>8.2f} {statistics.median(parts_cpu):>8.2f}")
print("parts, summed over the three components:")
for name in parts:
    print(f"  {name:<10} {statistics.median(per_round(name)):>8.2f} {statistics.median(per_round(name, 1)):>8.2f}")

x_rounds = per_round("X")
x = statistics.median(x_rounds)
print(f"\nbinary archives, {threads} connections: T installer, D downloads alone, X `7zz x` alone "
      f"(median of {reps} rounds; X {x:.2f} s wall, {statistics.median(per_round('X', 1)):.2f} s cpu)")
print("T/perf is T over the perfect pipeline of the medians; each round's own (T, D and X of the same round) "
      "follow, and their median")
print(f"{'case':<22} {'T s':>6} {'T cpu':>6} {'D s':>6} {'X s':>6} {'D+X':>6} {'perfect':>7} "
      f"{'T/perf':>6}  {'rounds':<{5 * reps}} {'median':>6}  {'T: before':>9} {'dl':>6} {'after':>6} {'dl vs D':>7}")
cases = {}
for label, rate in (("balanced", balanced), ("limited", limited), ("unlimited", 0)):
    cases.setdefault(rate, label)
for rate, label in cases.items():
    case = f"{label} ({rate / 1048576:.1f} MiB/s)" if rate else label
    t_rounds = [r[0] for r in rows[f"T {rate}"]]
    d_rounds = per_round(f"D {rate}")
    t, d = statistics.median(t_rounds), statistics.median(d_rounds)
    before, phase, after = (med(r[0] for r in rows[f"{part} T {rate}"]) for part in ("before", "phase", "after"))
    perfect = max(d, x) + min(d, x) / 3
    ratios = [tr / (max(dr, xr) + min(dr, xr) / 3) for tr, dr, xr in zip(t_rounds, d_rounds, x_rounds)]
    spread = " ".join(f"{r:.2f}" for r in ratios)
    print(f"{case:<22} {t:>6.2f} {med(r[1] for r in rows[f'T {rate}']):>6.2f} {d:>6.2f} {x:>6.2f} {d + x:>6.2f} "
          f"{perfect:>7.2f} {t / perfect:>6.2f}  {spread:<{5 * reps}} {statistics.median(ratios):>6.2f}  "
          f"{before:>9.2f} {phase:>6.2f} {after:>6.2f} {(phase - d) / d * 100:>+6.1f}%")
PY
