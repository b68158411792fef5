#!/usr/bin/env bash
# Builds Setup for Windows x64 with the MinGW-w64 cross compiler and checks the program: GUI
# subsystem, the administrator manifest embedded, stripped and small, no DLL but the system's and the C runtime, and
# exactly Setup's own Windows calls imported beside what the compiler runtime imports by itself
# (measured on a twin of Setup linked the same way over Windows calls that do nothing).
# Usage: tools/cross-setup.sh [output folder, default build-win64]
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-build-win64}
mkdir -p "$out"
cxx=x86_64-w64-mingw32-g++-posix
objdump=x86_64-w64-mingw32-objdump
flags=(-std=c++17 -O2 -Wall -Wextra -Werror -Isetup)

# Setup's Windows calls as DLL and function. The C runtime gives _stat as _stat64 on 64-bit MinGW.
expected="ADVAPI32.dll RegCloseKey
ADVAPI32.dll RegGetValueA
ADVAPI32.dll RegOpenKeyA
KERNEL32.dll DeleteFileA
KERNEL32.dll GetModuleFileNameA
KERNEL32.dll GetSystemDirectoryA
USER32.dll MessageBoxA
msvcrt.dll _spawnv
msvcrt.dll _stat64"
allowed_dlls="ADVAPI32.dll KERNEL32.dll USER32.dll msvcrt.dll"
# The shipped program carries no debugger information: 2.42 MB with it, 0.94 MB without.
max_bytes=1500000

pids=()
x86_64-w64-mingw32-windres -O coff --include-dir setup setup/Setup.rc "$out/Setup.res.o" & pids+=($!)
$cxx "${flags[@]}" -c setup/Setup.cpp -o "$out/Setup.o" & pids+=($!)
$cxx "${flags[@]}" -c setup/WinMain.cpp -o "$out/WinMain.o" & pids+=($!)
$cxx "${flags[@]}" -c tools/SetupWithoutWindowsCalls.cpp -o "$out/Twin.o" & pids+=($!)
for pid in "${pids[@]}"; do wait "$pid"; done
# Everything of the compiler's runtime is linked in: the program needs no MinGW DLL.
$cxx -mwindows -static -s -o "$out/Setup.exe" "$out/WinMain.o" "$out/Setup.o" "$out/Setup.res.o" & pids=($!)
$cxx -mwindows -static -o "$out/Twin.exe" "$out/Twin.o" "$out/Setup.o" & pids+=($!)
for pid in "${pids[@]}"; do wait "$pid"; done

imports() { # program -> "DLL function" per line, sorted
  $objdump -p "$1" | awk '
    /^The Import Tables/ { inside = 1; next }
    inside && /^[A-Za-z]/ { inside = 0 }
    inside && /^\tDLL Name: / { dll = $3; next }
    inside && dll != "" && /^\t[0-9a-f]+\t/ { print dll, $3 }' | sort -u
}

status=0
fail() { echo "cross-setup: $*"; status=1; }

$objdump -p "$out/Setup.exe" > "$out/Setup.objdump"
grep -q '^Subsystem.*(Windows GUI)' "$out/Setup.objdump" || fail "Setup.exe is not a GUI program"
# Resource type 24 (manifest), name 1, holding the administrator request.
grep -A3 '^The .rsrc Resource Directory' "$out/Setup.objdump" | grep -q 'Entry: ID: 0x000018' \
  && grep -A3 'Entry: ID: 0x000018' "$out/Setup.objdump" | grep -q 'Entry: ID: 0x000001' \
  || fail "Setup.exe has no manifest resource"
grep -aq 'level="requireAdministrator"' "$out/Setup.exe" || fail "the manifest does not require administrator rights"

! $objdump -h "$out/Setup.exe" | grep -q ' \.debug' || fail "Setup.exe still has debug sections"
size=$(stat -c %s "$out/Setup.exe")
[ "$size" -le "$max_bytes" ] || fail "Setup.exe is $size bytes, more than $max_bytes"

imports "$out/Setup.exe" > "$out/Setup.imports"
imports "$out/Twin.exe" > "$out/Twin.imports"
for dll in $(cut -d' ' -f1 "$out/Setup.imports" | sort -u); do
  [[ " $allowed_dlls " == *" $dll "* ]] || fail "Setup.exe needs $dll"
done
own=$(comm -23 "$out/Setup.imports" "$out/Twin.imports")
if [ "$own" != "$expected" ]; then
  fail "Setup's own imports differ from the expected Windows calls:"
  diff <(echo "$expected") <(echo "$own") || true
fi
shared=$(comm -12 <(echo "$expected") "$out/Twin.imports")
[ -z "$shared" ] || fail "the compiler runtime imports these by itself, so they cannot be told apart: $shared"
missing=$(comm -13 "$out/Setup.imports" "$out/Twin.imports")
[ -z "$missing" ] || fail "the twin imports what Setup does not: $missing"

[ $status -eq 0 ] && echo "cross-setup: $out/Setup.exe: $size bytes, stripped, GUI, administrator manifest, own Windows calls: $(cut -d" " -f2 <<<"$expected" | tr "\n" " ")"
exit $status
