#!/usr/bin/env bash
# Diagnosis benchmark: packing 50 MiB of typical logs through the archive-library module
# (time and ratio against gzip -6 of the same bytes), the peak memory of the streamed
# upload for two archive sizes, and the cost the exception logger adds to a throw. Not a
# test: it asserts nothing.
#
#   bench/diagnosis.sh                     # build dir: build-bench (configured if needed)
#   VANTREL_BUILD_DIR=build RUNS=5 BENCH_TMP=/var/tmp bench/diagnosis.sh
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${VANTREL_BUILD_DIR:-$repo/build-bench}
case $build_dir in /*) ;; *) build_dir=$repo/$build_dir ;; esac
runs=${RUNS:-3}
command -v python3 > /dev/null || { echo "python3 is needed to make the test logs" >&2; exit 1; }

echo "== building in $build_dir"
[ -f "$build_dir/CMakeCache.txt" ] || cmake -S "$repo" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$build_dir" --target vantrel_archive_module diagnosis_bench vantrel-testbed -j2 > /dev/null
module=$(find "$build_dir/kits/archive" -maxdepth 1 -name 'libvantrel_archive.so' | head -n 1)
driver=$build_dir/bench/diagnosis/diagnosis_bench
testbed=$build_dir/testbed/vantrel-testbed

work=$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/tmp}}/diagnosis-bench-XXXXXX")
testbed_pid=
cleanup() {
  [ -z "$testbed_pid" ] || kill "$testbed_pid" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== creating 50 MiB of log files in $work/logs"
python3 - "$work/logs" 50 <<'PY'
import json, os, random, sys
root, target = sys.argv[1], int(sys.argv[2]) << 20
rng = random.Random(20261214)
funcs = ["Initialize", "DownloadWithRetry", "RequestClientUpdateInfo", "ExtractComponent", "RunSetup",
         "OnUserInstallCtrl", "Report", "SwitchToNormalMode", "CheckSingleInstance", "WriteRegistry"]
words = ("install component engine store setup download verify slice resume index registry value path "
         "folder archive extract progress error retry timeout session report event device channel "
         "version update launcher service").split()
def installer(t):  # the installer's own line format
    return "[%02d-%02d %02d:%02d:%02d.%03d] [%d.%d][%s]: %s %s=%s\n" % (
        12, 14, t // 3600 % 24, t // 60 % 60, t % 60, rng.randint(0, 999), rng.randint(1000, 40000), 4242,
        rng.choice(funcs), " ".join(rng.choice(words) for _ in range(rng.randint(2, 9))), rng.choice(words),
        rng.choice([str(rng.randint(0, 1 << 31)), "%08x" % rng.getrandbits(32),
                    "C:\\Program Files\\Morlune\\Vantrel\\%s.dll" % rng.choice(words)]))
def logcat(t):  # the engine's Android logs
    return "12-14 %02d:%02d:%02d.%03d  %5d  %5d %s %-8s: %s\n" % (
        t // 3600 % 24, t // 60 % 60, t % 60, rng.randint(0, 999), rng.randint(100, 9999), rng.randint(100, 9999),
        rng.choice("VDIWE"), rng.choice(["ActivityManager", "PackageManager", "zygote", "SurfaceFlinger", "chromium"]),
        " ".join(rng.choice(words) for _ in range(rng.randint(3, 12))))
def events(t):  # JSON lines of the report client
    return json.dumps({"ts": 1765670000000 + t * 1000 + rng.randint(0, 999), "event": rng.choice(words),
                       "params": {rng.choice(words): rng.randint(0, 100000) for _ in range(rng.randint(1, 5))},
                       "id": "%032x" % rng.getrandbits(128)}) + "\n"
kinds = [("vantrel_install.log", installer), ("logcatd.0", logcat), ("brevox_report.log", events),
         ("engine.log", installer), ("render.log", logcat)]
os.makedirs(root, exist_ok=True)
total = i = 0
while total < target:
    name, line = kinds[i % len(kinds)]
    size = min(rng.choice([64 << 10, 512 << 10, 2 << 20, 6 << 20]), target - total)
    t, parts, n = rng.randint(0, 80000), [], 0
    while n < size:
        text = line(t)
        t += rng.randint(0, 3)
        parts.append(text)
        n += len(text)
    data = "".join(parts).encode()[:size]
    with open(os.path.join(root, "[tag%d]%s" % (i, name)), "wb") as f:
        f.write(data)
    total += len(data)
    i += 1
print("   %d files, %d bytes" % (i, total))
PY
raw=$(cat "$work"/logs/* | wc -c)
gzip6=$(tar cf - -C "$work/logs" . | gzip -6 | wc -c)

echo "== packing, $runs runs"
: > "$work/pack.runs"
for run in $(seq 1 "$runs"); do
  rm -f "$work/out.7z"
  "$driver" pack "$module" "$work/logs" "$work/out.7z" >> "$work/pack.runs"
  echo "   run $run: $(tail -n 1 "$work/pack.runs")"
done
median() { sort -n -k"$1" "$work/pack.runs" | awk -v c="$1" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'; }
packed=$(median 3)

echo "== uploading to the testbed (peak memory)"
export VANTREL_PREFIX=$work/prefix
mkdir -p "$work/prefix/drives/c/bench" "$work/served"
head -c $((50 << 20)) /dev/urandom > "$work/prefix/drives/c/bench/50.7z"
head -c $((200 << 20)) /dev/urandom > "$work/prefix/drives/c/bench/200.7z"
"$testbed" --root "$work/served" --work-dir "$work/testbed" > "$work/testbed.out" &
testbed_pid=$!
for _ in $(seq 1 100); do grep -q listening "$work/testbed.out" 2> /dev/null && break; sleep 0.1; done
port=$(sed -n 's/.*127.0.0.1:\([0-9]*\).*/\1/p' "$work/testbed.out")
url="http://127.0.0.1:$port/upload/callback_log?remote_path=bench/x.7z"
up50=$("$driver" upload "$url" "$work/prefix/drives/c/bench/50.7z")
up200=$("$driver" upload "$url" "$work/prefix/drives/c/bench/200.7z")

echo "== throwing"
mkdir -p "$work/log"
throws=$("$driver" throw 200000 "$work/log")

echo
printf '%-34s %s\n' "logs" "$raw bytes"
printf '%-34s %s bytes (%.1f%%)\n' "gzip -6" "$gzip6" "$(awk -v a="$gzip6" -v b="$raw" 'BEGIN { print 100 * a / b }')"
printf '%-34s %s bytes (%.1f%%)\n' "module 7z (deflate 6)" "$packed" "$(awk -v a="$packed" -v b="$raw" 'BEGIN { print 100 * a / b }')"
printf '%-34s %s s wall, %s s cpu (median)\n' "packing time" "$(median 1)" "$(median 2)"
printf '%-34s %s KiB\n' "upload 50 MiB: peak resident" "${up50%% *}"
printf '%-34s %s KiB\n' "upload 200 MiB: peak resident" "${up200%% *}"
printf '%-34s %s ns before, %s ns with the logger\n' "throw and catch" "${throws% *}" "${throws#* }"
