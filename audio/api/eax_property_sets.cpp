#include "audio/api/eax_property_sets.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace mrv {

const MrvGuid kEaxListener1Guid = {0x4A4E6FC1, 0xC341, 0x11D1, {0xB7, 0x3A, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const MrvGuid kEaxBuffer1Guid = {0x4A4E6FC0, 0xC341, 0x11D1, {0xB7, 0x3A, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const MrvGuid kEaxListener2Guid = {0x0306A6A8, 0xB224, 0x11D2, {0x99, 0xE5, 0x00, 0x00, 0xE8, 0xD8, 0xC7, 0x22}};
const MrvGuid kEaxBuffer2Guid = {0x0306A6A7, 0xB224, 0x11D2, {0x99, 0xE5, 0x00, 0x00, 0xE8, 0xD8, 0xC7, 0x22}};

namespace {

bool sameGuid(const MrvGuid& a, const MrvGuid& b) {
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
           std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

// One 4-byte field and its inclusive range.
enum class Kind : uint8_t { Int, Uint, Float };
struct Field {
    Kind kind;
    double lo, hi;
};

// EAX 2.0 listener, ids 2..15.
const Field kListener2Fields[14] = {
    {Kind::Int, -10000, 0},     // room (mB)
    {Kind::Int, -10000, 0},     // room HF (mB)
    {Kind::Float, 0, 10},       // room rolloff factor
    {Kind::Float, 0.1, 20},     // decay time (s)
    {Kind::Float, 0.1, 2},      // decay HF ratio
    {Kind::Int, -10000, 1000},  // reflections (mB)
    {Kind::Float, 0, 0.3},      // reflections delay (s)
    {Kind::Int, -10000, 2000},  // reverb (mB)
    {Kind::Float, 0, 0.1},      // reverb delay (s)
    {Kind::Uint, 0, 25},        // environment
    {Kind::Float, 1, 100},      // environment size (m)
    {Kind::Float, 0, 1},        // environment diffusion
    {Kind::Float, -100, 0},     // air absorption HF (mB)
    {Kind::Uint, 0, 63},        // flags
};

// EAX 2.0 buffer, ids 2..14.
const Field kBuffer2Fields[13] = {
    {Kind::Int, -10000, 1000},  // direct (mB)
    {Kind::Int, -10000, 0},     // direct HF (mB)
    {Kind::Int, -10000, 1000},  // room (mB)
    {Kind::Int, -10000, 0},     // room HF (mB)
    {Kind::Float, 0, 10},       // room rolloff factor
    {Kind::Int, -10000, 0},     // obstruction (mB)
    {Kind::Float, 0, 1},        // obstruction LF ratio
    {Kind::Int, -10000, 0},     // occlusion (mB)
    {Kind::Float, 0, 1},        // occlusion LF ratio
    {Kind::Float, 0, 10},       // occlusion room ratio
    {Kind::Int, -10000, 0},     // outside volume HF (mB)
    {Kind::Float, 0, 10},       // air absorption factor
    {Kind::Uint, 0, 7},         // flags
};

// EAX 1.0 listener, ids 1..4.
const Field kListener1Fields[4] = {
    {Kind::Uint, 0, 25},    // environment (below 26)
    {Kind::Float, 0, 1},    // volume
    {Kind::Float, 0.1, 20}, // decay time (s)
    {Kind::Float, 0, 2},    // damping
};

bool inRange(const Field& f, const uint8_t* p) {
    switch (f.kind) {
    case Kind::Int: {
        int32_t v;
        std::memcpy(&v, p, 4);
        return f.lo <= v && v <= f.hi;
    }
    case Kind::Uint: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return f.lo <= v && v <= f.hi;
    }
    case Kind::Float: {
        float v;
        std::memcpy(&v, p, 4);
        // Written so that NaN is out of range; the bounds are taken as the
        // floats a caller would write (0.1f is a hair above 0.1).
        return float(f.lo) <= v && v <= float(f.hi);
    }
    }
    return false;
}

bool allInRange(const Field* fields, std::size_t count, const uint8_t* p) {
    for (std::size_t i = 0; i < count; ++i)
        if (!inRange(fields[i], p + 4 * i)) return false;
    return true;
}

} // namespace

EaxSet classifyEaxSet(const MrvGuid& guid) noexcept {
    if (sameGuid(guid, kEaxListener1Guid)) return EaxSet::Listener1;
    if (sameGuid(guid, kEaxBuffer1Guid)) return EaxSet::Buffer1;
    if (sameGuid(guid, kEaxListener2Guid)) return EaxSet::Listener2;
    if (sameGuid(guid, kEaxBuffer2Guid)) return EaxSet::Buffer2;
    return EaxSet::Unknown;
}

uint32_t eaxValueBytes(EaxSet set, uint32_t id) noexcept {
    switch (set) {
    case EaxSet::Listener1: return id == 0 ? kEaxListener1Bytes : id <= 4 ? 4 : 0;
    case EaxSet::Buffer1: return id <= 1 ? 4 : 0;
    case EaxSet::Listener2: return id == 1 ? kEaxListener2Bytes : (id >= 2 && id <= 15) ? 4 : 0;
    case EaxSet::Buffer2: return id == 1 ? kEaxBuffer2Bytes : (id >= 2 && id <= 14) ? 4 : 0;
    case EaxSet::Unknown: return 0;
    }
    return 0;
}

bool eaxValueAccepted(EaxSet set, uint32_t id, const uint8_t* value, uint32_t size) noexcept {
    const uint32_t need = eaxValueBytes(set, id);
    if (need == 0 || size < need || value == nullptr) return false;
    switch (set) {
    case EaxSet::Listener1: return id == 0 ? allInRange(kListener1Fields, 4, value) : inRange(kListener1Fields[id - 1], value);
    case EaxSet::Buffer1: return true;  // the reverb mix is stored as it comes
    case EaxSet::Listener2: return id == 1 ? allInRange(kListener2Fields, 14, value) : inRange(kListener2Fields[id - 2], value);
    case EaxSet::Buffer2: return id == 1 ? allInRange(kBuffer2Fields, 13, value) : inRange(kBuffer2Fields[id - 2], value);
    case EaxSet::Unknown: return false;
    }
    return false;
}

int32_t eaxVolumeToRoom(float volume) noexcept {
    if (!(volume >= 0.00001f)) return -10000;
    const double mB = 2000.0 * std::log10(double(volume));
    return int32_t(std::clamp(mB, -10000.0, 10000.0));  // truncates toward zero
}

float eaxRoomToVolume(int32_t room) noexcept { return float(std::pow(10.0, double(room) / 2000.0)); }

bool CEaxQueue::Push(const EaxRecord& record) noexcept {
    if (!eaxValueAccepted(record.set, record.id, record.value, record.size)) return true;
    auto same = [&](const EaxRecord& r) { return r.set == record.set && r.id == record.id; };
    auto it = std::find_if(records_.begin(), records_.end(), same);
    if (it != records_.end()) {
        // Its value would be overwritten at the commit: drop it, keep the
        // arrival order of the rest, and add the new one at the end.
        records_.erase(it);
        records_.push_back(record);  // the erase left room: no allocation
        return true;
    }
    try {
        records_.push_back(record);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

std::vector<EaxRecord> CEaxQueue::Take() noexcept {
    std::vector<EaxRecord> out;
    out.swap(records_);
    return out;
}

} // namespace mrv
