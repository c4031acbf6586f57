#!/usr/bin/env bash
# Extraction benchmark of the archive-library module against 7-Zip's own `7zz x`.
#
# Builds the module and its driver, creates about 500 MiB of mixed content (many small
# files and a few large ones; log-like text and random bytes), packs it once with
# `7zz a`, then extracts it RUNS times with each tool and prints the median wall time and
# the peak memory (GNU time) side by side. Not a test: it asserts nothing.
#
#   bench/archive-extract.sh                  # build dir: build-bench (configured if needed)
#   VANTREL_BUILD_DIR=build-x bench/archive-extract.sh
#   RUNS=5 BENCH_TMP=/var/tmp bench/archive-extract.sh
#   BENCH_ARCHIVE=/var/tmp/bench.7z bench/archive-extract.sh  # packed once, reused after
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${VANTREL_BUILD_DIR:-$repo/build-bench}
case $build_dir in /*) ;; *) build_dir=$repo/$build_dir ;; esac
runs=${RUNS:-3}

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
need_package() {  # <command> <debian package>: bench-only tools, installed on demand
  command -v "$1" > /dev/null 2>&1 && return 0
  echo "installing $2 for the benchmark"
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=300 install -y --no-install-recommends "$2" > /dev/null
}
need_package 7zz 7zip
[ -x /usr/bin/time ] || need_package /usr/bin/time time
need_package python3 python3

echo "== building the module and the driver in $build_dir"
cmake -S "$repo" -B "$build_dir" -G Ninja > /dev/null
cmake --build "$build_dir" --target vantrel_archive_module archive_extract_bench -j2 > /dev/null
module=$(find "$build_dir/kits/archive" -maxdepth 1 -name 'libvantrel_archive.so' | head -n 1)
driver=$build_dir/bench/archive/archive_extract_bench
[ -n "$module" ] && [ -x "$driver" ] || { echo "module or driver missing in $build_dir" >&2; exit 1; }

work=$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/tmp}}/archive-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

make_archive() {  # <archive path>
echo "== creating test content in $work/data"
python3 - "$work/data" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(20261213)
words = ("install component engine store setup download verify slice resume index "
         "registry value path folder archive extract progress error retry timeout "
         "session report event device channel version update launcher service").split()

def text_block(size):
    lines, total = [], 0
    while total < size:
        line = "%04d-%02d-%02d %02d:%02d:%02d.%03d [%5d:%5d] %s: %s %s=%d %s\n" % (
            2026, rng.randint(1, 12), rng.randint(1, 28), rng.randint(0, 23),
            rng.randint(0, 59), rng.randint(0, 59), rng.randint(0, 999),
            rng.randint(1000, 99999), rng.randint(1000, 99999), rng.choice(words),
            " ".join(rng.choice(words) for _ in range(rng.randint(2, 8))),
            rng.choice(words), rng.randint(0, 1 << 31), "%08x" % rng.getrandbits(32))
        lines.append(line)
        total += len(line)
    return "".join(lines).encode()

def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)

total = 0
for i in range(10000):  # small text files, 1-15 KiB, in nested folders
    data = text_block(rng.randint(1024, 15 * 1024))
    write(os.path.join(root, "small", "t%02d" % (i % 50), "d%d" % (i % 7), "log%05d.txt" % i), data)
    total += len(data)
for i in range(2000):  # small random files, 1-31 KiB
    data = os.urandom(rng.randint(1024, 31 * 1024))
    write(os.path.join(root, "small", "bin%02d" % (i % 20), "blob%05d.bin" % i), data)
    total += len(data)
for i in range(2):  # large text files, 120 MiB each, written in 4 MiB pieces
    path = os.path.join(root, "large", "text%d.log" % i)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        for _ in range(30):
            data = text_block(4 << 20)
            f.write(data)
            total += len(data)
for i in range(2):  # large random files, 80 MiB each
    path = os.path.join(root, "large", "random%d.bin" % i)
    with open(path, "wb") as f:
        for _ in range(20):
            f.write(os.urandom(4 << 20))
    total += 80 << 20
print("   %d files, %.0f MiB" % (10000 + 2000 + 4, total / 1048576.0))
PY

echo "== packing with 7zz a (defaults)"
(cd "$work/data" && 7zz a -bd -y "$1.part" . > /dev/null)
mv "$1.part" "$1"
rm -rf "$work/data"  # keep the disk use down; the first 7zz extraction is the reference tree
}

archive=${BENCH_ARCHIVE:-$work/bench.7z}
if [ -f "$archive" ]; then echo "== reusing $archive"; else make_archive "$archive"; fi
echo "   archive: $(( $(stat -c %s "$archive") / 1048576 )) MiB"
cat "$archive" > /dev/null  # same cache state for both tools

# measure <label> <command...>: one run, appends "wall-seconds kbytes cpu-seconds" to
# $work/<label>.runs (cpu = user + system, less sensitive to a busy machine than wall)
measure() {
  local label=$1
  shift
  rm -rf "$work/out"
  /usr/bin/time -v -o "$work/time.txt" "$@" > /dev/null
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i] }
    /Maximum resident set size/ { kb = $2 }
    /User time \(seconds\)|System time \(seconds\)/ { cpu += $2 }
    END { printf "%.2f %d %.2f\n", s, kb, cpu }' "$work/time.txt" >> "$work/$label.runs"
}
median() {  # <label> <column>
  sort -n -k"$2" "$work/$1.runs" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'
}

echo "== extracting, $runs runs each (alternating)"
for run in $(seq 1 "$runs"); do
  measure 7zz 7zz x -bd -y -o"$work/out" "$archive"
  if [ "$run" -eq 1 ]; then mv "$work/out" "$work/reference"; fi
  measure module "$driver" "$module" "$archive" "$work/out"
  if [ "$run" -eq 1 ]; then
    diff -r -q "$work/reference" "$work/out" > /dev/null || { echo "module output differs from 7zz's" >&2; exit 1; }
    rm -rf "$work/reference"
  fi
  echo "   run $run: 7zz $(tail -n 1 "$work/7zz.runs" | cut -d' ' -f1) s, module $(tail -n 1 "$work/module.runs" | cut -d' ' -f1) s"
done
rm -rf "$work/out"

t_ref=$(median 7zz 1); m_ref=$(median 7zz 2); c_ref=$(median 7zz 3)
t_mod=$(median module 1); m_mod=$(median module 2); c_mod=$(median module 3)
echo
printf '%-22s %14s %16s %14s\n' "" "median wall" "peak memory" "median cpu"
printf '%-22s %12s s %12s MiB %12s s\n' "7zz x" "$t_ref" "$((m_ref / 1024))" "$c_ref"
printf '%-22s %12s s %12s MiB %12s s\n' "module" "$t_mod" "$((m_mod / 1024))" "$c_mod"
awk -v a="$t_mod" -v b="$t_ref" -v c="$m_mod" -v d="$m_ref" -v e="$c_mod" -v f="$c_ref" \
  'BEGIN { printf "%-22s %13.2fx %15.2fx %13.2fx\n", "module / 7zz", a / b, c / d, e / f }'
