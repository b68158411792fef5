#!/usr/bin/env bash
# Installs what is missing, builds, and runs the retargeting server.
set -euo pipefail
cd "$(dirname "$0")/.."

"$PWD/tools/install-deps.sh"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target OrvaneRT OrvaneRT_nAVX

# The run control is not in this build yet: show the banner and the usage text.
set +e
build/retarget/OrvaneRT < /dev/null
code=$?
set -e
echo "OrvaneRT ended with exit code $code"
[ "$code" -eq 2 ]
