#!/usr/bin/env bash
# Installs what building and running the programs need (tools/install-deps.sh), builds them, and
# runs the retargeting server on loopback for a few seconds: the test data server streams a walking
# humanoid, OrvaneRT solves the bundled character on it, stream_summary reads the solved frames
# back, and the console key c stops the server.
# DEMO_VRPN=1 also switches the VRPN output on, with the humanoid's sensor file data/T4Stream.ini
# in the server's working directory, and vrpn_reports reads the device "Hero" as a client would.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
seconds=${DEMO_SECONDS:-5}
vrpn=${DEMO_VRPN:-0}

"$repo/tools/install-deps.sh"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target OrvaneRT OrvaneRT_nAVX test_data_server stream_summary \
  vrpn_reports

program=OrvaneRT
grep -qw avx /proc/cpuinfo || program=OrvaneRT_nAVX

work=$(mktemp -d)
data_pid=""
server_pid=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$data_pid" ] && kill "$data_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The TCP port that process $1 listens on (other than port $2), once it does (the servers start
# on port 0); with "udp" as $3, the UDP port it has bound.
listening_port() {
  local pid=$1 except=${2:-0} table=tcp state=0A inodes hex
  if [ "${3:-}" = udp ]; then table=udp; state=07; fi
  for _ in $(seq 100); do
    inodes=$(ls -l "/proc/$pid/fd" 2>/dev/null | sed -n 's/.*socket:\[\([0-9]*\)\]$/\1/p' | tr '\n' ' ')
    hex=$(awk -v list=" $inodes" -v state="$state" -v except="$(printf '%04X' "$except")" \
          '$4 == state && index(list, " " $10 " ") { split($2, a, ":"); if (a[2] != except) { print a[2]; exit } }' \
          "/proc/$pid/net/$table" 2>/dev/null || true)
    if [ -n "$hex" ]; then echo $((16#$hex)); return 0; fi
    sleep 0.1
  done
  return 1
}

echo
echo "=== test data server"
build/tools/testdata/test_data_server --port 0 > "$work/data.log" 2>&1 &
data_pid=$!
data_port=$(listening_port "$data_pid") || { cat "$work/data.log"; exit 1; }
head -n 1 "$work/data.log"

echo
echo "=== $program on 127.0.0.1:$data_port, character data/humanoid.ini as Hero"
# The console is a pipe that this script writes the keys into.
mkfifo "$work/console"
ln -s "$repo/data" "$work/data"
vrpn_args=()
if [ "$vrpn" = 1 ]; then
  # Port 0: the VRPN output takes a free port, found below as the server's UDP port.
  vrpn_args=(--vrpnport 0)
  cp "$repo/data/T4Stream.ini" "$work/T4Stream.ini"
fi
(cd "$work" && exec "$repo/build/retarget/$program" --ip "127.0.0.1:$data_port" --port 0 "${vrpn_args[@]}" \
   --char data/humanoid.ini --source Actor --name Hero --importScale 1 < console > server.log 2>&1) &
server_pid=$!
exec 3> "$work/console"
vrpn_port=0
if [ "$vrpn" = 1 ]; then
  vrpn_port=$(listening_port "$server_pid" 0 udp) || { cat "$work/server.log"; exit 1; }
fi
output_port=$(listening_port "$server_pid" "$vrpn_port") || { cat "$work/server.log"; exit 1; }

echo "reading the solved frames on 127.0.0.1:$output_port for $seconds s..."
summary=0
build/tools/streamsummary/stream_summary "127.0.0.1:$output_port" "$seconds" || summary=$?
echo "(Actor: the data server's subject as relayed, in millimetres; Hero: the solved character, in"
echo " centimetres, the unit of its solver definition, with id 1000 + 1 source subject + 0)"

reports=0
if [ "$vrpn" = 1 ]; then
  echo
  echo "=== VRPN: reading the device Hero@127.0.0.1:$vrpn_port for $seconds s..."
  build/tools/vrpnreports/vrpn_reports "Hero@127.0.0.1:$vrpn_port" "$seconds" || reports=$?
  echo "(one report per solved segment and frame, under its number in T4Stream.ini; positions are the"
  echo " solver's times 0.01, so metres here)"
fi

printf 'c\n' >&3
exec 3>&-
code=0
wait "$server_pid" || code=$?
server_pid=""
echo
echo "=== $program's console (stopped with c)"
cat "$work/server.log"
echo "$program ended with exit code $code"
[ "$code" -eq 0 ] && [ "$summary" -eq 0 ] && [ "$reports" -eq 0 ]
