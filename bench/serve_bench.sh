#!/usr/bin/env bash
# serve_bench.sh [BIN_DIR] [WORK_DIR]: the catalogue server against nginx on a made-up catalogue
# of a million works whose mirror holds an empty file for every work. One page of 50 entries
# (the newest, page PAGE, 10000 by default) is served by `serve`, and the same bytes as a static
# file by nginx (as many workers as the server has threads, access log on as ours is), each on a
# loopback port of its own; wrk -t4 -c64 -d10s --latency against each, side by side:
#   requests/s of both and their ratio (goal: ours at least half of nginx's)
#   p99 latency of both (goal: ours at most 50 ms)
#   the server's peak memory (VmHWM) against that of `count` on the same catalogue (goal 1.2x)
# Needs wrk and nginx (Debian: apt-get install wrk nginx), which neither the program nor its
# tests need. BIN_DIR defaults to build/release/bin; WORK_DIR (kept between runs, the mirror
# takes a while to make) to /tmp/pf-serve-bench. WORKS changes the catalogue's size.
set -euo pipefail
bin=$(readlink -f "${1:-build/release/bin}")
work=${2:-/tmp/pf-serve-bench}
works=${WORKS:-1000000}
page=${PAGE:-10000}
here=$(cd "$(dirname "$0")/.." && pwd)
cli="$bin/pavrenta.filter-cli"
for tool in wrk nginx curl python3; do
    command -v "$tool" >/dev/null || { echo "needs $tool (apt-get install wrk nginx curl)" >&2; exit 1; }
done
lib="$work/lib$works"
if [ ! -f "$lib/pavrenta.filter.ttx" ]; then
    mkdir -p "$lib"
    "$bin/gen_library" --works "$works" --out "$lib" --index-only
    cp "$here/data/pavrenta.filter.ini" "$lib/"
fi
# Empty files are enough for the feeds: they only ask whether the file is there.
if [ ! -f "$lib/mirror/complete" ]; then
    python3 - "$lib/mirror" "$works" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for low in range(1, n + 1, 1000):
    group = os.path.join(root, "%07d-%07d" % (low, low + 999))
    os.makedirs(group, exist_ok=True)
    for work in range(low, min(low + 999, n) + 1):
        open(os.path.join(group, "%07d.fb2" % work), "w").close()
open(os.path.join(root, "complete"), "w").close()
PY
fi

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
run=$(mktemp -d "$work/run.XXXXXX")
chmod 755 "$run"  # nginx's workers run as another user
server=""
nginx_pid=""
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null || true
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$run"
}
trap cleanup EXIT INT TERM

# Our server, its request log to a file as nginx writes its access log.
start=$(date +%s.%N)
"$cli" --dir "$lib" serve --listen 127.0.0.1:0 --dir-source "$lib/mirror" \
    --source-format '<0001000>\<ID7>' >"$run/serve.out" 2>"$run/serve.log" &
server=$!
until [ -s "$run/serve.out" ]; do
    kill -0 "$server" 2>/dev/null || { cat "$run/serve.log" >&2; exit 1; }
    sleep 0.1
done
ready=$(date +%s.%N)
address=$(head -n 1 "$run/serve.out")
url="$address/new?page=$page"
mkdir -p "$run/static"
curl -sf -o "$run/static/page.xml" "$url"
entries=$(grep -o '<entry>' "$run/static/page.xml" | wc -l)
[ "$entries" -eq 50 ] || { echo "the page holds $entries entries, not 50" >&2; exit 1; }

port=$(free_port)
mkdir -p "$run/nginx"
cat >"$run/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 4;
pid $run/nginx/nginx.pid;
error_log $run/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log $run/nginx/access.log;
    client_body_temp_path $run/nginx/body;
    proxy_temp_path $run/nginx/proxy;
    fastcgi_temp_path $run/nginx/fastcgi;
    uwsgi_temp_path $run/nginx/uwsgi;
    scgi_temp_path $run/nginx/scgi;
    types { application/atom+xml xml; }
    server {
        listen 127.0.0.1:$port;
        root $run/static;
    }
}
CONF
nginx -p "$run/nginx" -c "$run/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
    curl -sf -o /dev/null "http://127.0.0.1:$port/page.xml" && break
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
done
curl -sf -o /dev/null "http://127.0.0.1:$port/page.xml" || { cat "$run/nginx/error.log" >&2; exit 1; }
cmp <(curl -sf "http://127.0.0.1:$port/page.xml") "$run/static/page.xml"

measure() { # label, url -> "requests/s p99-ms"
    local out="$run/$1.wrk"
    wrk -t4 -c64 -d10s --latency "$2" >"$out"
    if grep -q 'Non-2xx' "$out"; then
        echo "$1: answers other than 2xx" >&2
        cat "$out" >&2
        exit 1
    fi
    python3 - "$out" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
m = re.search(r"99%\s+([\d.]+)(us|ms|s)\b", text)
p99 = float(m.group(1)) * {"us": 0.001, "ms": 1, "s": 1000}[m.group(2)]
print("%.0f %.2f" % (rps, p99))
PY
}
read -r nginx_rps nginx_p99 < <(measure nginx "http://127.0.0.1:$port/page.xml")
read -r ours_rps ours_p99 < <(measure serve "$url")
hwm=$(awk '/VmHWM/ {print $2}' "/proc/$server/status")
count_peak=$( { /usr/bin/time -f %M "$cli" --dir "$lib" count >/dev/null; } 2>&1 | tail -n 1)

python3 - "$works" "$(stat -c %s "$run/static/page.xml")" "$nginx_rps" "$nginx_p99" "$ours_rps" \
    "$ours_p99" "$hwm" "$count_peak" "$start" "$ready" <<'PY'
import sys
works, size, nrps, np99, orps, op99, hwm, count, start, ready = sys.argv[1:]
print("catalogue of %s works, a page of 50 entries (%d bytes), wrk -t4 -c64 -d10s" % (works, int(size)))
print("%-34s %12s %12s %8s" % ("", "nginx", "serve", "ratio"))
print("%-34s %12.0f %12.0f %8.2f  (goal >= 0.5)" % ("requests/s", float(nrps), float(orps), float(orps) / float(nrps)))
print("%-34s %12.2f %12.2f %8s  (goal <= 50 ms)" % ("p99 latency, ms", float(np99), float(op99), ""))
print("%-34s %12s %12s %8s" % ("", "count", "serve", ""))
print("%-34s %12.0f %12.0f %8.2f  (goal <= 1.2)" % ("peak memory, MiB", int(count) / 1024, int(hwm) / 1024, int(hwm) / int(count)))
print("%-34s %12s %12.1f" % ("serve: start to first line, s", "", float(ready) - float(start)))
PY
