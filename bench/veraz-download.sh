#!/usr/bin/env bash
# Download benchmark of the engine's command-line front end against curl and aria2c.
#
# Serves a random file (256 MiB by default) from nginx on 127.0.0.1 and downloads it in
# pairs: veraz-get at 1, 2 and 4 connections against curl (one connection) and against
# aria2c at as many connections, one pair after another, the order within a pair
# alternating and `sync` before every run. Prints, for each pairing, the median and the
# worst wall time of both sides, their median CPU time (user + system) and peak RSS,
# and whether the engine meets its marks: median at most curl's and at most half of
# aria2c's, no run slower than twice its median.
# With BENCH_LIMITED=1 it also times each tool a few times against "limit_rate 25m" per
# connection (veraz-get also with a 2 MiB cache, "veraz-2m"); with BENCH_RESUME=1 it
# kills a rate-limited veraz-get with SIGKILL mid-transfer, restarts it and reports how
# many bytes the resume fetched again.
#
# usage: bench/veraz-download.sh [BUILD_DIR]     (default: build)
# env:   BENCH_SIZE_MIB (256), BENCH_PAIRS (15), BENCH_CONNS ("1 2 4"),
#        BENCH_DIR (a fresh folder under /var/tmp),
#        BENCH_LIMITED=1 (the rate-limited scenario, BENCH_REPS runs each, 3 by default),
#        BENCH_RESUME=1 (the resume after SIGKILL; BENCH_KILL_AFTER seconds before the
#        kill, 13 by default, just after the engine's first index write at ten seconds of
#        transfer, so the file must take longer than that: use BENCH_SIZE_MIB=1024),
#        BENCH_RESUME_ONLY=1 (only the resume after SIGKILL)
set -euo pipefail
. "$(dirname "$0")/lib.sh"

bench_build_dir "${1:-}"
veraz_get=$build/veraz/cli/veraz-get
size_mib=${BENCH_SIZE_MIB:-256}
reps=${BENCH_REPS:-3}
pairs=${BENCH_PAIRS:-15}
conns=${BENCH_CONNS:-1 2 4}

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

# once SCENARIO TOOL CONNS PAIRING COMMAND...: one timed download, appended to the
# results. Wall time from the clock around the run; CPU and peak RSS from GNU time.
checked=" "
once() {
  local scenario=$1 tool=$2 conns=$3 pairing=$4; shift 4
  local out=$work/out/big.bin start end
  rm -f "$out" "$out".veraz "$out".efdindex "$out".aria2
  sync
  start=$(date +%s%N)
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" || {
    echo "$tool failed:" >&2; cat "$work/stderr.txt" >&2; exit 1; }
  end=$(date +%s%N)
  [ "$(stat -c %s "$out")" -eq $((size_mib * 1048576)) ] || { echo "$tool produced a short file" >&2; exit 1; }
  # The whole file is compared once per tool and connection count.
  if [[ $checked != *" $tool/$conns "* ]]; then
    [ "$(sha256sum "$out" | cut -d' ' -f1)" = "$expected_sha" ] || { echo "$tool produced a wrong file" >&2; exit 1; }
    checked+="$tool/$conns "
  fi
  local figures
  figures=$(time_figures "$work/time.txt")
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$scenario" "$tool" "$conns" "$pairing" \
    "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')" "$(cut -f2- <<<"$figures")" >> "$results"
}

veraz_cmd() { echo "$veraz_get" "$1" "$work/out/big.bin" --threads "$2"; }
aria_cmd() {
  echo aria2c -q -x "$2" -s "$2" -k 1M --file-allocation=falloc --allow-overwrite=true \
    --auto-file-renaming=false -d "$work/out" -o big.bin "$1"
}

if [ "${BENCH_RESUME_ONLY:-0}" != 1 ]; then
url=http://127.0.0.1:$port_fast/big.bin
echo "paired runs: $pairs pairs at ${conns// /, } connections, $(uptime)" >&2
for n in $conns; do
  for peer in curl aria2c; do
    for rep in $(seq "$pairs"); do
      if [ "$peer" = curl ]; then peer_cmd=(curl -s -o "$work/out/big.bin" "$url")
      else read -ra peer_cmd <<<"$(aria_cmd "$url" "$n")"; fi
      read -ra engine_cmd <<<"$(veraz_cmd "$url" "$n")"
      if [ $((rep % 2)) -eq 1 ]; then
        once unlimited veraz-get "$n" "$peer" "${engine_cmd[@]}"
        once unlimited "$peer" "$n" "$peer" "${peer_cmd[@]}"
      else
        once unlimited "$peer" "$n" "$peer" "${peer_cmd[@]}"
        once unlimited veraz-get "$n" "$peer" "${engine_cmd[@]}"
      fi
    done
  done
done

if [ "${BENCH_LIMITED:-0}" = 1 ]; then
  url=http://127.0.0.1:$port_slow/big.bin
  echo "scenario limited" >&2
  for rep in $(seq "$reps"); do once limited curl 1 - curl -s -o "$work/out/big.bin" "$url"; done
  for n in $conns; do
    read -ra engine_cmd <<<"$(veraz_cmd "$url" "$n")"
    read -ra peer_cmd <<<"$(aria_cmd "$url" "$n")"
    for rep in $(seq "$reps"); do
      once limited veraz-get "$n" - "${engine_cmd[@]}"
      [ "$n" -lt 4 ] && once limited veraz-2m "$n" - "${engine_cmd[@]}" --cache 2097152
      once limited aria2c "$n" - "${peer_cmd[@]}"
    done
  done
fi
echo "load after the runs: $(uptime)" >&2

python3 - "$results" "$size_mib" <<'PY'
import sys, statistics, collections
size_mib = float(sys.argv[2])
rows = collections.defaultdict(list)
for line in open(sys.argv[1]):
    s, tool, n, pairing, wall, cpu, rss = line.rstrip("\n").split("\t")
    rows[(s, tool, int(n), pairing)].append((float(wall), float(cpu), float(rss)))

def figures(v):
    walls = [x[0] for x in v]
    return (statistics.median(walls), max(walls), statistics.median(x[1] for x in v),
            statistics.median(x[2] for x in v), len(v))

print(f"{'conns':>5} {'pairing':<8} {'tool':<10} {'runs':>4} {'median s':>9} {'worst s':>8} "
      f"{'cpu s':>6} {'peak MiB':>9} {'MiB/s':>7}")
missed = []
for (s, tool, n, pairing) in sorted(k for k in rows if k[0] == "unlimited" and k[1] == "veraz-get"):
    for who in ("veraz-get", pairing):
        med, worst, cpu, rss, runs = figures(rows[(s, who, n, pairing)])
        print(f"{n:>5} {pairing:<8} {who:<10} {runs:>4} {med:>9.3f} {worst:>8.3f} {cpu:>6.2f} {rss:>9.1f} "
              f"{size_mib / med:>7.1f}")
    mine = figures(rows[(s, "veraz-get", n, pairing)])
    peer = figures(rows[(s, pairing, n, pairing)])
    mark = peer[0] if pairing == "curl" else peer[0] / 2
    if mine[0] > mark:
        missed.append(f"{n} conns: median {mine[0]:.3f} s above {'curl' if pairing == 'curl' else 'half of aria2c'} ({mark:.3f} s)")
    if mine[1] > 2 * mine[0]:
        missed.append(f"{n} conns against {pairing}: worst {mine[1]:.3f} s above twice the median ({mine[0]:.3f} s)")
limited = sorted(k for k in rows if k[0] == "limited")
if limited:
    print("\nlimited to 25 MiB/s per connection:")
    for key in limited:
        med, worst, cpu, rss, runs = figures(rows[key])
        print(f"{key[2]:>5} {'':<8} {key[1]:<10} {runs:>4} {med:>9.3f} {worst:>8.3f} {cpu:>6.2f} {rss:>9.1f} "
              f"{size_mib / med:>7.1f}")
print("\nmarks: " + ("all met" if not missed else "missed: " + "; ".join(missed)))
PY
fi

[ "${BENCH_RESUME:-0}" = 1 ] || [ "${BENCH_RESUME_ONLY:-0}" = 1 ] || exit 0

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
