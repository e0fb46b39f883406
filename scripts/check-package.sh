#!/usr/bin/env bash
# check-package.sh <zip> [build-dir] [symbols-dir]
# Checks the player's archive that scripts/package.sh writes: exactly the six
# files a player takes away, each program a 32-bit (i386) PE file, the text
# files with Windows line ends, and the product check (system imports only,
# the exports and ordinals of the .def files, SSE registers only in the SSE
# kernels) run on the archive's own copies against the win32 build that made
# them (default build/win32). Each program ships stripped: no debug section,
# otherwise the build's file byte for byte, and a debug link to its symbols
# kept beside the archive (default: <zip without .zip>-symbols), which hold
# its debug sections and match the link's checksum. README-PLAYER.txt is
# plain text: its first line names the product and the version of the
# archive's DSOUND.dll, no Markdown is left in it, no line is longer than 79
# characters.
set -euo pipefail
zip="$(realpath "$1")"; build="$(realpath "${2:-build/win32}")"
symbols="$(realpath -m "${3:-${1%.zip}-symbols}")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/pe_tools.sh"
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

# Stripped programs, their symbols beside the archive.
for f in "${programs[@]}"; do
  file="$work/files/$f"
  [ -f "$file" ] || continue
  sections=$("$objdump" -h "$file" | awk '$1 ~ /^[0-9]+$/ {print $2}')
  if grep -q '^\.debug' <<< "$sections"; then fail "$f ships debug sections: $(grep '^\.debug' <<< "$sections" | tr '\n' ' ')"; fi
  built=$(awk -F'|' -v f="$f" '{n = split($1, p, "/")} p[n] == f {print $1}' "$build/products.txt")
  if [ -z "$built" ] || [ ! -f "$built" ]; then
    fail "$f: no build file to compare with in $build/products.txt"
  else
    # objcopy stamps what it writes with SOURCE_DATE_EPOCH: each file's own
    # link time, so the comparison sees the stamps too.
    objcopy_as "$file" --remove-section=.gnu_debuglink "$file" "$work/$f.shipped"
    objcopy_as "$built" --strip-debug "$built" "$work/$f.built"
    cmp -s "$work/$f.shipped" "$work/$f.built" || fail "$f is not $built without its debug sections"
  fi
  grep -qx '\.gnu_debuglink' <<< "$sections" || { fail "$f has no debug link to its symbols"; continue; }
  "$objcopy" --dump-section .gnu_debuglink="$work/$f.link" "$file" "$work/$f.unused"
  python3 - "$work/$f.link" "$symbols" "$f" <<'PY' || status=1
import os, struct, sys, zlib
link, folder, program = sys.argv[1:]
data = open(link, "rb").read()
name = data.split(b"\0", 1)[0].decode()
crc = struct.unpack("<I", data[-4:])[0]
path = os.path.join(folder, name)
if name != program + ".debug":
    sys.exit(f"check-package: {program} links to {name}, not {program}.debug")
if not os.path.isfile(path):
    sys.exit(f"check-package: {program}: its symbols {path} are missing")
if zlib.crc32(open(path, "rb").read()) != crc:
    sys.exit(f"check-package: {program}: {path} does not match the checksum of its debug link")
PY
  [ -f "$symbols/$f.debug" ] && ! "$objdump" -h "$symbols/$f.debug" | grep -q ' \.debug_info ' &&
    fail "$symbols/$f.debug holds no debug information"
done

# The player's text: a title with the product's name and the version of the
# archive's DSOUND.dll, and nothing of Markdown.
readme="$work/files/README-PLAYER.txt"
if [ -s "$readme" ] && [ -f "$work/files/DSOUND.dll" ]; then
  version=$(python3 - "$work/files/DSOUND.dll" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
key = "ProductVersion".encode("utf-16-le") + b"\0\0"
at = data.find(key)
if at >= 0:
    at += len(key)
    at += (4 - at % 4) % 4  # the value starts on a 32-bit boundary
    end = at
    while data[end:end + 2] != b"\0\0":
        end += 2
    print(data[at:end].decode("utf-16-le"))
PY
)
  title=$(head -n 1 "$readme" | tr -d '\r')
  [ -n "$version" ] || fail "DSOUND.dll has no ProductVersion"
  [[ "$title" == "mrv $version: "* ]] || fail "README-PLAYER.txt's title does not name mrv $version: $title"
  markdown=$(tr -d '\r' < "$readme" | grep -n -E '`|\*\*|^#|^\||<!--|\]\(' || true)
  [ -z "$markdown" ] || fail "README-PLAYER.txt holds Markdown: $(head -n 3 <<< "$markdown")"
  long=$(tr -d '\r' < "$readme" | awk 'length($0) > 79 {print NR}' | head -n 3 | tr '\n' ' ')
  [ -z "$long" ] || fail "README-PLAYER.txt has lines longer than 79 characters (lines $long)"
fi

# The product check on the archive's copies: the build's list of products,
# each path pointing into the archive.
[ -f "$build/products.txt" ] || { echo "check-package: no $build/products.txt: configure the win32 preset first"; exit 1; }
while IFS='|' read -r path exports; do
  echo "$work/files/$(basename "$path")|$exports"
done < "$build/products.txt" > "$work/products.txt"
"$here/check-products.sh" "$work" "$objdump" "$build" || status=1

[ "$status" -eq 0 ] && echo "check-package: $(basename "$zip") ok"
exit $status
