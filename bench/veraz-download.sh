#!/usr/bin/env bash
# Download benchmark of the engine's command-line front end against curl and aria2c.
#
# Serves a random file (1 GiB by default) from nginx on 127.0.0.1, once without limit
# (disk-bound) and once with "limit_rate 25m" per connection, and downloads it with
# veraz-get, curl (one connection) and aria2c at 1, 2 and 4 connections. Prints the
# median wall time, CPU time (user + system) and peak RSS of each, from one run.
# In the limited scenario veraz-get also runs with a 2 MiB cache ("veraz-2m"): a cache
# filled slowly is cold by the time it is written, which costs CPU in the write.
# Then kills a rate-limited veraz-get with SIGKILL mid-transfer, restarts it and reports
# how many bytes the resume fetched again.
#
# usage: bench/veraz-download.sh [BUILD_DIR]     (default: build)
# env:   BENCH_SIZE_MIB (1024), BENCH_REPS (3), BENCH_DIR (a fresh folder under /var/tmp),
#        BENCH_KILL_AFTER (seconds before the SIGKILL; 13 by default, just after the
#        engine's first index write at ten seconds of transfer, so the file must take
#        longer than that: 1024 MiB takes about 17 s here),
#        BENCH_RESUME_ONLY=1 (only the resume after SIGKILL)
set -euo pipefail
. "$(dirname "$0")/lib.sh"

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
case $build in /*) ;; *) build=$repo/$build ;; esac
veraz_get=$build/veraz/cli/veraz-get
size_mib=${BENCH_SIZE_MIB:-1024}
reps=${BENCH_REPS:-3}

[ -x "$veraz_get" ] || { echo "veraz-get not built: $veraz_get" >&2; exit 1; }

# Bench-only tools, installed on first use.
bench_install_missing nginx:nginx aria2c:aria2 curl:curl /usr/bin/time:time
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=${BENCH_DIR:-$(mktemp -d -p /var/tmp veraz-bench.XXXXXX)}
mkdir -p "$work/www" "$work/out" "$work/nginx/logs" "$work/nginx/tmp"
chmod 755 "$work" "$work/www"
nginx_pid=
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  if [ -z "${BENCH_DIR:-}" ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

file=$work/www/big.bin
if [ ! -s "$file" ] || [ "$(stat -c %s "$file")" -ne $((size_mib * 1048576)) ]; then
  echo "writing a ${size_mib} MiB random file" >&2
  head -c $((size_mib * 1048576)) /dev/urandom > "$file"
fi
chmod 644 "$file"
expected_sha=$(sha256sum "$file" | cut -d' ' -f1)

port_fast=$(free_port)
port_slow=$(free_port)
{
nginx_conf_head "$work/nginx"
cat <<CONF
  log_format bytes '\$connection \$status \$body_bytes_sent "\$http_range"';
  server {
    listen 127.0.0.1:$port_fast;
    root $work/www;
  }
  server {
    listen 127.0.0.1:$port_slow;
    root $work/www;
    limit_rate 25m;
    access_log $work/nginx/logs/slow.log bytes;
  }
}
CONF
} > "$work/nginx/nginx.conf"
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
for _ in $(seq 50); do curl -sfI "http://127.0.0.1:$port_fast/big.bin" >/dev/null && break; sleep 0.1; done

results=$work/results.tsv
: > "$results"

# run SCENARIO TOOL CONNS COMMAND...: times one download with /usr/bin/time -v.
run() {
  local scenario=$1 tool=$2 conns=$3; shift 3
  local out=$work/out/big.bin
  for rep in $(seq "$reps"); do
    rm -f "$out" "$out".veraz "$out".efdindex "$out".aria2
    sync
    /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" || {
      echo "$tool failed:" >&2; cat "$work/stderr.txt" >&2; exit 1; }
    if [ "$rep" -eq 1 ] && [ "$(sha256sum "$out" | cut -d' ' -f1)" != "$expected_sha" ]; then
      echo "$tool produced a wrong file" >&2; exit 1
    fi
    printf '%s\t%s\t%s\t%s\n' "$scenario" "$tool" "$conns" "$(time_figures "$work/time.txt")" >> "$results"
  done
}

if [ "${BENCH_RESUME_ONLY:-0}" != 1 ]; then
for scenario in unlimited limited; do
  port=$port_fast; [ "$scenario" = limited ] && port=$port_slow
  url=http://127.0.0.1:$port/big.bin
  echo "scenario $scenario" >&2
  run "$scenario" curl 1 curl -s -o "$work/out/big.bin" "$url"
  for n in 1 2 4; do
    run "$scenario" veraz-get "$n" "$veraz_get" "$url" "$work/out/big.bin" --threads "$n"
    if [ "$scenario" = limited ] && [ "$n" -lt 4 ]; then
      run "$scenario" veraz-2m "$n" "$veraz_get" "$url" "$work/out/big.bin" --threads "$n" --cache 2097152
    fi
    run "$scenario" aria2c "$n" aria2c -q -x "$n" -s "$n" -k 1M --file-allocation=falloc \
      --allow-overwrite=true --auto-file-renaming=false -d "$work/out" -o big.bin "$url"
  done
done
rm -f "$work/out/big.bin"
/usr/bin/time -v -o "$work/time.txt" curl -s -o /dev/null "http://127.0.0.1:$port_fast/big.bin"
echo "curl -o /dev/null, unlimited: $(grep 'Elapsed' "$work/time.txt" | awk '{print $NF}')"

python3 - "$results" "$size_mib" <<'PY'
import sys, statistics, collections
size_mib = float(sys.argv[2])
rows = collections.defaultdict(list)
for line in open(sys.argv[1]):
    s, tool, n, wall, cpu, rss = line.rstrip("\n").split("\t")
    rows[(s, tool, int(n))].append((float(wall), float(cpu), float(rss)))
print(f"{'scenario':<10} {'tool':<10} {'conns':>5} {'wall s':>8} {'cpu s':>7} {'peak MiB':>9} {'MiB/s':>8}")
for (s, tool, n), v in sorted(rows.items(), key=lambda kv: (kv[0][0] != "unlimited", kv[0][2], kv[0][1])):
    wall = statistics.median(x[0] for x in v)
    cpu = statistics.median(x[1] for x in v)
    rss = statistics.median(x[2] for x in v)
    print(f"{s:<10} {tool:<10} {n:>5} {wall:>8.2f} {cpu:>7.2f} {rss:>9.1f} {size_mib / wall:>8.1f}")
PY
fi

# Resume after SIGKILL: two rate-limited connections, killed after the first index
# write, then restarted. nginx's log of the limited server counts the body bytes. The
# engine writes its index every ten seconds of transfer; a kill before the first write
# leaves nothing to resume from.
kill_after=${BENCH_KILL_AFTER:-13}
slow_url=http://127.0.0.1:$port_slow/big.bin
out=$work/out/big.bin
rm -f "$out" "$out".veraz "$out".efdindex
: > "$work/nginx/logs/slow.log"
"$veraz_get" "$slow_url" "$out" --threads 2 2>/dev/null &
child=$!
sleep "$kill_after"
kill -9 "$child" 2>/dev/null || { echo "the download ended before the kill: set BENCH_KILL_AFTER lower" >&2; exit 1; }
wait "$child" 2>/dev/null || true
sleep 1
sent_before=$(awk '{s += $3} END {print s + 0}' "$work/nginx/logs/slow.log")
indexed=0
if [ -f "$out.efdindex" ]; then
  indexed=$(python3 -c '
import json, sys
data = open(sys.argv[1], "rb").read()[29:]
print(sum(s["capacity"] for s in json.loads(data)["slices"]))' "$out.efdindex")
fi
: > "$work/nginx/logs/slow.log"
"$veraz_get" "$slow_url" "$out" --threads 2 2>/dev/null
sleep 1
sent_after=$(awk '{s += $3} END {print s + 0}' "$work/nginx/logs/slow.log")
[ "$(sha256sum "$out" | cut -d' ' -f1)" = "$expected_sha" ] || { echo "resumed file is wrong" >&2; exit 1; }
python3 - "$sent_before" "$indexed" "$sent_after" "$((size_mib * 1048576))" "$kill_after" <<'PY'
import sys
before, indexed, after, size, secs = (int(x) for x in sys.argv[1:])
mib = 1048576
print(f"resume after SIGKILL at {secs} s (2 connections at 25 MiB/s each):")
print(f"  received before the kill {before / mib:.1f} MiB, recorded in the index {indexed / mib:.1f} MiB")
print(f"  fetched by the restart {after / mib:.1f} MiB (missing per index: {(size - indexed) / mib:.1f} MiB)")
print(f"  fetched twice: {(before + after - size) / mib:.1f} MiB ({before + after - size} bytes)")
PY
