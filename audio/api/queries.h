// The name tables behind alGetProcAddress, alcGetProcAddress,
// alGetEnumValue and alcGetEnumValue. Each is searched in order with an
// exact, case-sensitive compare and ends with an entry whose name is null.
#pragma once

#include <initializer_list>

namespace mrv {

struct ProcEntry {
    const char* name;
    void* function;
};

struct EnumEntry {
    const char* name;
    int value;
};

// Whether EAXGet and EAXSet are exported (dll/mrv_oal.def and the al proc
// table). The EAX answers of alIsExtensionPresent and the AL_EXTENSIONS
// string follow this one switch: a program told of EAX looks the entry
// points up and calls what it finds. Tests check that the answers, the
// export list and the proc table agree.
inline constexpr bool kEaxExported = true;

extern const ProcEntry kAlProcTable[];
extern const ProcEntry kAlcProcTable[];
extern const EnumEntry kEnumTable[];

// The function of `name` in `table`, or null.
void* findProc(const ProcEntry* table, const char* name);
// The value of `name` in kEnumTable, or 0.
int findEnum(const char* name);
// Whether `name` is one of `names`, ignoring ASCII case (extension names).
bool inList(const char* name, std::initializer_list<const char*> names);

} // namespace mrv
