// The EAX 1.0 and 2.0 property sets: which GUID is which set, the layout and
// ranges of their values, and the deferred records that wait for a commit.
//
// Contract:
// - Values are handled as raw 4-byte words in the published layouts: the
//   EAX 1.0 listener record (16 bytes: environment, volume, decay time,
//   damping), the EAX 2.0 listener record (56 bytes, ids 2..15 in order) and
//   the EAX 2.0 buffer record (52 bytes, ids 2..14 in order).
// - Every range check refuses NaN: a value is in range only when
//   lo <= v && v <= hi holds.
// - Pure functions, except CEaxQueue, whose owner (a context or a source)
//   guards it with its lock.
#pragma once

#include "mrv_oal/al.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace mrv {

// Result codes of EAXGet and EAXSet.
inline constexpr ALenum kEaxOk = 0;
inline constexpr ALenum kEaxForeignSource = AL_INVALID_NAME;  // 0xA001
inline constexpr ALenum kEaxUnknownSet = AL_INVALID_VALUE;    // 0xA003
inline constexpr ALenum kEaxRefused = AL_INVALID_OPERATION;   // 0xA004

inline constexpr uint32_t kEaxDeferred = 0x80000000u;

enum class EaxSet : uint8_t { Unknown, Listener1, Buffer1, Listener2, Buffer2 };

inline bool isListenerSet(EaxSet s) { return s == EaxSet::Listener1 || s == EaxSet::Listener2; }
inline bool isBufferSet(EaxSet s) { return s == EaxSet::Buffer1 || s == EaxSet::Buffer2; }

// The set a GUID names; Unknown for any other GUID (a null one included).
// The caller has probed the 16 bytes.
EaxSet classifyEaxSet(const MrvGuid& guid) noexcept;

// The GUIDs of the four sets, for callers and tests.
extern const MrvGuid kEaxListener1Guid;
extern const MrvGuid kEaxBuffer1Guid;
extern const MrvGuid kEaxListener2Guid;
extern const MrvGuid kEaxBuffer2Guid;

// The largest value any id reads or writes: the EAX 2.0 listener record.
inline constexpr uint32_t kEaxMaxValueBytes = 56;
inline constexpr uint32_t kEaxListener1Bytes = 16;
inline constexpr uint32_t kEaxListener2Bytes = 56;
inline constexpr uint32_t kEaxBuffer2Bytes = 52;

// Bytes an id of a set reads on a set (and writes on a get); 0 for an id the
// set does not have. EAX 2.0 id 0 ("none") uses no bytes and gives 0 too;
// callers treat it before asking.
uint32_t eaxValueBytes(EaxSet set, uint32_t id) noexcept;

// Whether a set would take this value for this id: the size is large enough
// and every field the id carries is in range (for an all-parameters id every
// field of the record). `value` holds at least min(size, eaxValueBytes) bytes.
bool eaxValueAccepted(EaxSet set, uint32_t id, const uint8_t* value, uint32_t size) noexcept;

// A 4-byte field of a value, read or written without alignment.
template <class T> T eaxLoad(const uint8_t* p) noexcept {
    static_assert(sizeof(T) == 4);
    T v;
    std::memcpy(&v, p, 4);
    return v;
}
template <class T> void eaxStore(uint8_t* p, T v) noexcept {
    static_assert(sizeof(T) == 4);
    std::memcpy(p, &v, 4);
}

// EAX 1.0 volume (0..1) as the room level in millibels: -10000 below
// 0.00001, else trunc(2000 log10(volume)).
int32_t eaxVolumeToRoom(float volume) noexcept;
// The other way: 10^(room / 2000).
float eaxRoomToVolume(int32_t room) noexcept;

// A deferred value: its set and id (deferred flag cleared), the size the
// caller gave and a private copy of the bytes the id reads.
struct EaxRecord {
    EaxSet set = EaxSet::Unknown;
    uint32_t id = 0;
    uint32_t size = 0;
    uint8_t value[kEaxMaxValueBytes] = {};
};

// The deferred records of one listener or source, in arrival order.
//
// Bounded: a record that its set would refuse anyway (an id the set does not
// have, a short size, a value out of range, EAX 2.0 id 0) does nothing when
// committed, so it is not kept; and a record replaces an earlier one of the
// same set and id, which its value would overwrite at the commit, and joins
// at the end. So a queue holds at most one record per id of its sets, however
// many deferred values arrive between commits (EAX 1.0 has no commit of its
// own, and a game may defer its values for ever).
class CEaxQueue {
public:
    // False when memory runs out (the queue is unchanged).
    bool Push(const EaxRecord& record) noexcept;
    // The records in order; the queue is left empty.
    std::vector<EaxRecord> Take() noexcept;
    std::size_t Size() const noexcept { return records_.size(); }

private:
    std::vector<EaxRecord> records_;
};

} // namespace mrv
