// The EAX buffer sets of a source: EAX 1.0's reverb mix (stored), EAX 2.0's
// direct level (combined with the gain into the voice's level), obstruction
// and occlusion (the voice's filters) and the fields that are only stored;
// and the source's queue of deferred buffer values.
#include "audio/api/source/source.h"

#include <cstring>

namespace mrv {

namespace {

// EAX 2.0 buffer ids.
constexpr uint32_t kRecordId = 1;
constexpr uint32_t kDirectId = 2;
constexpr uint32_t kObstructionId = 7;
constexpr uint32_t kObstructionLfId = 8;
constexpr uint32_t kOcclusionId = 9;
constexpr uint32_t kOcclusionLfId = 10;
constexpr uint32_t kLastId = 14;

} // namespace

void CSource::EaxInitDefaults() noexcept {
    std::memset(eaxWords_, 0, sizeof eaxWords_);
    // Room rolloff factor 0 and the millibel fields 0 are all-zero words.
    const float occlusionRoomRatio = 0.5f, airAbsorptionFactor = 1.0f;
    std::memcpy(&eaxWords_[11 - 2], &occlusionRoomRatio, 4);
    std::memcpy(&eaxWords_[13 - 2], &airAbsorptionFactor, 4);
    eaxWords_[14 - 2] = 7;  // flags
    eaxReverbMix_ = 0.0f;
}

ALenum CSource::EaxBufferSet(EaxSet set, uint32_t id, const uint8_t* value, uint32_t size) noexcept {
    if (set == EaxSet::Buffer2 && id == 0 && value != nullptr) return kEaxOk;
    // Every field of a record is checked before any is set.
    if (!eaxValueAccepted(set, id, value, size)) return kEaxRefused;
    CSourceHold hold(*this);
    if (set == EaxSet::Buffer1) {
        eaxReverbMix_ = eaxLoad<float>(value);
        return kEaxOk;
    }
    if (set != EaxSet::Buffer2) return kEaxRefused;

    // One field (id, its 4 bytes), in the order of the record.
    auto apply = [&](uint32_t field, const uint8_t* p) {
        switch (field) {
        case kDirectId: {
            const int32_t direct = eaxLoad<int32_t>(p);
            if (direct != directPathMb_) SetDirectPathLevel(direct);
            break;
        }
        case kObstructionId: voice_.SetObstruction(eaxLoad<int32_t>(p)); break;
        case kObstructionLfId: voice_.SetObstructionLFRatio(eaxLoad<float>(p)); break;
        case kOcclusionId: voice_.SetOcclusion(eaxLoad<int32_t>(p)); break;
        case kOcclusionLfId: voice_.SetOcclusionLFRatio(eaxLoad<float>(p)); break;
        default: std::memcpy(&eaxWords_[field - 2], p, 4); break;
        }
    };
    if (id == kRecordId) {
        for (uint32_t field = kDirectId; field <= kLastId; ++field) apply(field, value + 4 * (field - 2));
    } else {
        apply(id, value);
    }
    return kEaxOk;
}

ALenum CSource::EaxBufferGet(EaxSet set, uint32_t id, uint8_t* out, uint32_t size) noexcept {
    if (set == EaxSet::Buffer2 && id == 0) return kEaxOk;
    const uint32_t need = eaxValueBytes(set, id);
    if (need == 0 || size < need) return kEaxRefused;
    CSourceHold hold(*this);
    if (set == EaxSet::Buffer1) {
        eaxStore(out, eaxReverbMix_);
        return kEaxOk;
    }
    if (set != EaxSet::Buffer2) return kEaxRefused;

    auto read = [&](uint32_t field, uint8_t* p) {
        switch (field) {
        case kDirectId: eaxStore(p, directPathMb_); break;
        case kObstructionId: {
            int32_t v = 0;
            voice_.GetObstruction(&v);
            eaxStore(p, v);
            break;
        }
        case kObstructionLfId: {
            float v = 0;
            voice_.GetObstructionLFRatio(&v);
            eaxStore(p, v);
            break;
        }
        case kOcclusionId: {
            int32_t v = 0;
            voice_.GetOcclusion(&v);
            eaxStore(p, v);
            break;
        }
        case kOcclusionLfId: {
            float v = 0;
            voice_.GetOcclusionLFRatio(&v);
            eaxStore(p, v);
            break;
        }
        default: std::memcpy(p, &eaxWords_[field - 2], 4); break;
        }
    };
    if (id == kRecordId) {
        for (uint32_t field = kDirectId; field <= kLastId; ++field) read(field, out + 4 * (field - 2));
    } else {
        read(id, out);
    }
    return kEaxOk;
}

bool CSource::EaxDefer(const EaxRecord& record) noexcept {
    CSourceHold hold(*this);
    return eaxQueue_.Push(record);
}

void CSource::EaxCommit() noexcept {
    CSourceHold hold(*this);
    for (const EaxRecord& r : eaxQueue_.Take())
        if (!(r.set == EaxSet::Buffer2 && r.id == 0)) EaxBufferSet(r.set, r.id, r.value, r.size);
}

std::size_t CSource::EaxDeferredCount() noexcept {
    CSourceHold hold(*this);
    return eaxQueue_.Size();
}

} // namespace mrv
