// The name tables behind alGetProcAddress, alcGetProcAddress,
// alGetEnumValue and alcGetEnumValue. Each is searched in order with an
// exact, case-sensitive compare and ends with an entry whose name is null.
#pragma once

namespace mrv {

struct ProcEntry {
    const char* name;
    void* function;
};

struct EnumEntry {
    const char* name;
    int value;
};

extern const ProcEntry kAlProcTable[];
extern const ProcEntry kAlcProcTable[];
extern const EnumEntry kEnumTable[];

} // namespace mrv
