#!/usr/bin/env bash
# check-products.sh <build-dir> <objdump> [objects-dir]
# Checks the shipped PE files of a mingw build: each imports only Windows
# system DLLs (they are dropped into game folders alone), and each DLL exports
# exactly the names, at the ordinals, of its .def file. The object files that
# tell where SSE registers may be used are taken from objects-dir (default:
# the build dir), so that copies of the products listed elsewhere (a
# package's) are checked against the build that made them.
set -euo pipefail
build="$1"; objdump="$2"; objects="${3:-$1}"
here="$(cd "$(dirname "$0")/.." && pwd)"
status=0
system_dlls='^(kernel32|user32|gdi32|gdiplus|advapi32|ole32|oleaut32|shell32|shlwapi|comctl32|comdlg32|winmm|ws2_32|version|msvcrt|uuid|avrt|setupapi|secur32|crypt32)\.dll$'

# One line per product, `path|expected exports file (or -)`, written by
# mrv_product at configure time.
[ -f "$build/products.txt" ] || { echo "check-products: no $build/products.txt: configure $build first"; exit 1; }
mapfile -t products < "$build/products.txt"

# The functions that the processor-specific objects define (files named
# *_sse2.cpp, *_sse.cpp): the only ones that may use SSE registers.
simd_functions() {
  [ -d "$objects/audio" ] || return 0
  find "$objects" -name '*_sse2.cpp.obj' -o -name '*_sse.cpp.obj' |
    xargs -r "${objdump%objdump}nm" -C --defined-only | awk '$2 ~ /^[tT]$/ {$1 = ""; $2 = ""; sub(/^  /, ""); print}' | LC_ALL=C sort -u
}

# The exports a .def promises, as `objdump -p` lists them: "<ordinal - base>]
# <name>", the base being the lowest ordinal; commented lines are skipped.
def_exports() {
  sed -n -E 's/^[[:space:]]*([A-Za-z_][A-Za-z0-9_]*)[[:space:]]+@([0-9]+).*$/\2 \1/p' "$1" |
    awk '{ord[NR] = $1; name[NR] = $2; if (NR == 1 || $1 < base) base = $1}
         END {for (i = 1; i <= NR; i++) print ord[i] - base "] " name[i]}'
}

for line in "${products[@]}"; do
  file="${line%%|*}"; exports="${line#*|}"
  [ -f "$file" ] || { echo "check-products: missing $file"; status=1; continue; }
  bad=$("$objdump" -p "$file" | awk '/DLL Name:/ {print tolower($3)}' | grep -v -E "$system_dlls" || true)
  if [ -n "$bad" ]; then echo "check-products: $file imports non-system DLLs: $bad"; status=1; fi
  if [ "$exports" != "-" ]; then
    got=$("$objdump" -p "$file" | awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && /^\t\[/ {print $2, $3} on && /^$/ {on=0}' | sort)
    want=$(def_exports "$here/$exports" | sort)
    if [ "$got" != "$want" ]; then
      echo "check-products: $file exports differ from $exports:"
      diff <(echo "$want") <(echo "$got") | head -20 || true
      status=1
    fi
  fi
  # The 32-bit build must run on processors without SSE2: only the code of
  # the processor-specific objects, chosen at run time for SSE/SSE2
  # processors, may use xmm registers. (An inline helper compiled into an
  # SSE2 object and picked by the linker for generic code is caught below.)
  # The exception tables and the constructor and destructor lists that the
  # linker places in .text are data: their bytes (addresses, in the lists)
  # are not read as instructions.
  if [[ "$objdump" == i686* ]] && [[ "$file" == *.dll || "$file" == *.exe ]]; then
    strays=$("$objdump" -d --no-show-raw-insn -C "$file" |
      awk '/^[0-9a-f]+ <.*>:$/ {fn = $0; sub(/^[0-9a-f]+ </, "", fn); sub(/>:$/, "", fn); data = (fn == ".gcc_except_table" || fn ~ /^(_CTOR_LIST__|_DTOR_LIST__|\.ctors|\.dtors)/); next}
           !data && /%xmm/ {print fn}' |
      LC_ALL=C sort -u | LC_ALL=C comm -23 - <(simd_functions) || true)
    if [ -n "$strays" ]; then
      echo "check-products: $file uses SSE registers outside the SSE kernels:"
      echo "$strays" | head -10
      status=1
    fi
  fi
  echo "check-products: $(basename "$file") ok"
done
# Functions that both a processor-specific object and a generic object define
# (inline functions, template instances) are merged by the linker, which may
# keep the SSE2-compiled copy for everyone: none may exist.
if [[ "$objdump" == i686* ]] && [ -d "$objects/audio" ]; then
  comdats() { for f in "$@"; do "$objdump" -h "$f" | awk '{print $2}' | grep '^\.text\$' || true; done | sort -u; }
  mapfile -t simd_objs < <(find "$objects/audio" -name '*_sse2.cpp.obj' -o -name '*_sse.cpp.obj' -o -name '*_mmx.cpp.obj')
  mapfile -t generic_objs < <(find "$objects/audio" -name '*.cpp.obj' | grep -v -E '_(sse2|sse|mmx)\.cpp\.obj$')
  shared=$(comm -12 <(comdats "${simd_objs[@]}") <(comdats "${generic_objs[@]}"))
  if [ -n "$shared" ]; then
    echo "check-products: functions defined by both processor-specific and generic objects:"
    echo "$shared" | head -10
    status=1
  else
    echo "check-products: no function shared between processor-specific and generic objects"
  fi
fi
exit $status
