# Sourced by the bench scripts: the build folder, tools installed on first use, GNU time's
# figures, and the nginx that serves files on 127.0.0.1.

# Installs the Debian packages named whose command is missing: "command:package" pairs,
# where the command is looked up on PATH or in /usr/sbin (a path works too).
bench_install_missing() {
  local need=() pair command package
  for pair in "$@"; do
    command=${pair%%:*} package=${pair#*:}
    command -v "$command" >/dev/null || [ -x "/usr/sbin/$command" ] || [ -x "$command" ] || need+=("$package")
  done
  [ ${#need[@]} -eq 0 ] && return 0
  local sudo=(); [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "installing ${need[*]}" >&2
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=300 install -y -qq \
    --no-install-recommends "${need[@]}" >/dev/null
}

# "wall<TAB>cpu<TAB>peak MiB" from a `/usr/bin/time -v -o FILE` report.
time_figures() {
  python3 - "$1" <<'PY'
import sys, re
text = open(sys.argv[1]).read()
def field(name):
    return re.search(re.escape(name) + r": (.*)", text).group(1).strip()
wall = field("Elapsed (wall clock) time (h:mm:ss or m:ss)").split(":")
secs = sum(float(p) * 60 ** i for i, p in enumerate(reversed(wall)))
cpu = float(field("User time (seconds)")) + float(field("System time (seconds)"))
rss = int(field("Maximum resident set size (kbytes)")) / 1024
print(f"{secs:.3f}\t{cpu:.3f}\t{rss:.1f}")
PY
}

# A TCP port free on 127.0.0.1 at this moment.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The start of an nginx.conf kept under DIR (its pid, logs and temporary folders there),
# up to and inside an open `http {` block; the caller adds its servers and closes it.
nginx_conf_head() {
  local dir=$1
  [ "$(id -u)" -eq 0 ] && echo "user root;"
  cat <<CONF
worker_processes 2;
pid $dir/nginx.pid;
error_log $dir/logs/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  types { }
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
CONF
}

# Sets `repo` (the checkout) and `build` (the build folder: the first argument, relative to
# the checkout unless absolute; build/ by default).
bench_build_dir() {
  repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  build=${1:-$repo/build}
  case $build in /*) ;; *) build=$repo/$build ;; esac
}
