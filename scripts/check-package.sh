#!/usr/bin/env bash
# check-package.sh <zip> [build-dir]
# Checks the player's archive that scripts/package.sh writes: exactly the six
# files a player takes away, each program a 32-bit (i386) PE file, the text
# files with Windows line ends, and the product check (system imports only,
# the exports and ordinals of the .def files, SSE registers only in the SSE
# kernels) run on the archive's own copies against the win32 build that made
# them (default build/win32).
set -euo pipefail
zip="$(realpath "$1")"; build="$(realpath "${2:-build/win32}")"
here="$(cd "$(dirname "$0")" && pwd)"
objdump=i686-w64-mingw32-objdump
programs=(3DEchora.exe DSOUND.dll mrv_oal.dll)
texts=(3DEchora.dat MRDSOUND.INI README-PLAYER.txt)
status=0
fail() { echo "check-package: $*"; status=1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 - "$zip" "$work/files" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    z.extractall(sys.argv[2])
    print("\n".join(z.namelist()), file=open(sys.argv[2] + ".list", "w"))
PY

want=$(printf '%s\n' "${programs[@]}" "${texts[@]}" | LC_ALL=C sort)
got=$(LC_ALL=C sort "$work/files.list")
if [ "$got" != "$want" ]; then
  fail "the archive's files differ from the expected list:"
  diff <(echo "$want") <(echo "$got") | grep '^[<>]' || true
fi

for f in "${programs[@]}"; do
  [ -f "$work/files/$f" ] || continue
  # The 32-bit objdump does not know a 64-bit PE file: ask the 64-bit one
  # only to name what it is.
  format=""
  for dump in "$objdump" x86_64-w64-mingw32-objdump; do
    [ -n "$format" ] || format=$("$dump" -f "$work/files/$f" 2>/dev/null | sed -n 's/.*file format //p' || true)
  done
  [ "$format" = pei-i386 ] || fail "$f is not a 32-bit PE file (${format:-not a PE file})"
done
for f in "${texts[@]}"; do
  [ -s "$work/files/$f" ] || { fail "$f is empty or missing"; continue; }
  if grep -q -v $'\r$' "$work/files/$f"; then fail "$f has lines without Windows line ends"; fi
done

# The product check on the archive's copies: the build's list of products,
# each path pointing into the archive.
[ -f "$build/products.txt" ] || { echo "check-package: no $build/products.txt: configure the win32 preset first"; exit 1; }
while IFS='|' read -r path exports; do
  echo "$work/files/$(basename "$path")|$exports"
done < "$build/products.txt" > "$work/products.txt"
"$here/check-products.sh" "$work" "$objdump" "$build" || status=1

[ "$status" -eq 0 ] && echo "check-package: $(basename "$zip") ok"
exit $status
