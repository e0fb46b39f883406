# Sourced by package.sh and check-package.sh: the 32-bit PE tools, and
# objcopy run alike in both.
objdump=i686-w64-mingw32-objdump
objcopy=i686-w64-mingw32-objcopy

# link_time <file>: the PE file's link time (its header's Time/Date), in
# seconds since 1970.
link_time() { date -d "$("$objdump" -p "$1" | sed -n 's/^Time\/Date[[:space:]]*//p' | head -n 1)" +%s; }

# objcopy_as <file> <objcopy arguments...>: objcopy stamps the PE files it
# writes with SOURCE_DATE_EPOCH (else the time of day); stamped with <file>'s
# link time, what it writes from <file> differs from it only in what it was
# asked to change.
objcopy_as() { local from="$1"; shift; SOURCE_DATE_EPOCH=$(link_time "$from") "$objcopy" "$@"; }
