#!/usr/bin/env bash
# Downloads a 1 GiB file from a loopback HTTP server with the player's media cache and with
# curl, and prints both throughputs and the player side's peak resident memory.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'kill $server 2>/dev/null || true; rm -rf "$work"' EXIT
size=$((1024 * 1024 * 1024))
mkdir -p "$work/www"
head -c "$size" /dev/urandom > "$work/www/big.mp4"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$work/www" && exec python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1) &
server=$!
sleep 1
url="http://127.0.0.1:$port/big.mp4"
build/bench/panoply-bench-download "$url" "$size" "$work/player"
curl -s -o "$work/curl.bin" -w 'curl:    %{size_download} bytes in %{time_total} s = %{speed_download} bytes/s\n' "$url"
