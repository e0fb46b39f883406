// The 3D settings of a stream and its EAX property sets.
#include "proxy/engine.h"
#include "proxy/stream.h"

#include <cmath>

namespace quillon {
namespace {

// {4A4E6FC1-C341-11D1-B73A-444553540000} and the others: the EAX 1.0 and 2.0
// listener and buffer property sets.
constexpr GUID kEax1Listener = {0x4a4e6fc1, 0xc341, 0x11d1, {0xb7, 0x3a, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr GUID kEax1Buffer = {0x4a4e6fc0, 0xc341, 0x11d1, {0xb7, 0x3a, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr GUID kEax2Listener = {0x0306a6a8, 0xb224, 0x11d2, {0x99, 0xe5, 0x00, 0x00, 0xe8, 0xd8, 0xc7, 0x22}};
constexpr GUID kEax2Buffer = {0x0306a6a7, 0xb224, 0x11d2, {0x99, 0xe5, 0x00, 0x00, 0xe8, 0xd8, 0xc7, 0x22}};

// One row per EAX property set, found by its GUID. lastId is the highest id QuerySupport accepts.
// allSize is what propertySize reports for the all-values record, and eax2 chooses whether that
// record is id 0 or id 1.
struct PropertySet {
    const GUID* guid;
    bool buffer;    // the stream's source is passed
    ULONG lastId;   // ids 0..lastId are supported
    ULONG allSize;  // size of id 0 (EAX 1.0) or id 1 (EAX 2.0), the all-values record
    bool eax2;
};

// Listener rows pass source 0 to EAXGet/EAXSet and buffer rows pass the stream's source_. For
// example, the EAX 1.0 buffer row accepts ids 0 and 1, and its id-0 record is 4 bytes.
constexpr PropertySet kSets[] = {
    {&kEax1Listener, false, 4, 16, false},
    {&kEax1Buffer, true, 1, 4, false},
    {&kEax2Listener, false, 15, 56, true},
    {&kEax2Buffer, true, 14, 52, true},
};

// A linear search over the four rows. Any other GUID yields null, which eaxSet and QuerySupport
// turn into E_NOTIMPL.
const PropertySet* findSet(REFGUID guid) {
    for (const PropertySet& s : kSets)
        if (IsEqualGUID(*s.guid, guid)) return &s;
    return nullptr;
}

// The set a Get or Set names, or the answer that refuses the call: E_NOTIMPL
// without EAX or for a set we do not serve, E_POINTER without a value.
HRESULT eaxSet(COpenALEngine* engine, REFGUID set, LPVOID data, const PropertySet** out) {
    // The order of the checks decides the answer. Without EAX every call gets E_NOTIMPL, even with
    // null data. With EAX, null data gets E_POINTER before the set is looked up, so an unknown set
    // with null data answers E_POINTER.
    if (!engine->eaxAvailable()) return E_NOTIMPL;
    if (data == nullptr) return E_POINTER;
    *out = findSet(set);
    return *out != nullptr ? S_OK : E_NOTIMPL;
}

// The size of the value a get returns, for pcbReturned.
ULONG propertySize(const PropertySet& s, ULONG id, ULONG given) {
    // Once the top bit is masked, a deferred id reports the same size as its immediate form. For
    // example, 0x80000001 on an EAX 2.0 set counts as id 1 and gets allSize.
    id &= 0x7fffffff; // the deferred flag
    if (s.eax2) {
        // On EAX 2.0 sets, id 0 reports 0 bytes and id 1 reports the all-values size. Ids
        // 2..lastId report 4, and larger ids echo the caller's dataSize. For example, id 14 on the
        // buffer set gives 4, while id 20 gives dataSize.
        if (id == 0) return 0;
        if (id == 1) return s.allSize;
        return id <= s.lastId ? 4 : given;
    }
    // On EAX 1.0 sets, id 0 is the all-values record. For example, id 1 on the buffer set (lastId
    // 1) gives 4, and id 2 gives dataSize.
    if (id == 0) return s.allSize;
    return id <= s.lastId ? 4 : given;
}

// Turns hundredths of a decibel into linear gain as 10^(v/2000). For example, 0 gives 1, -600
// gives about 0.501, and DSBVOLUME_MIN (-10000) gives 0.00001.
float gainOf(float hundredthsDb) { return static_cast<float>(std::pow(10.0, hundredthsDb / 2000.0)); }

} // namespace

// Under the audio lock: sends the groups of the mask in the order of the
// DirectSound parameter record and clears their dirty flags.
void COpenALStream::send3D(unsigned groups) {
    const OpenALEntryPoints& al = engine_->al();
    engine_->makeCurrent();
    Stream3DState& s = s3d_;
    if (groups & kConeAngles) {
        al.alSourcef(source_, AL_CONE_INNER_ANGLE, s.coneInside);
        al.alSourcef(source_, AL_CONE_OUTER_ANGLE, s.coneOutside);
        s.coneAnglesDirty = 0;
    }
    // The comma operator clears the dirty flag inside the same unbraced if, so the flag is cleared
    // only when the group is sent.
    if (groups & kConeOrientation) al.alSourcefv(source_, AL_DIRECTION, s.coneOrientation), s.coneOrientationDirty = 0;
    if (groups & kConeOutsideVolume) {
        // The stored value stays in DirectSound hundredths of a decibel and is converted only
        // here, so GetConeOutsideVolume hands back exactly what was set.
        al.alSourcef(source_, AL_CONE_OUTER_GAIN, gainOf(s.coneOutsideVolume));
        s.coneOutsideVolumeDirty = 0;
    }
    if (groups & kMaxDistance) al.alSourcef(source_, AL_MAX_DISTANCE, s.maxDistance), s.maxDistanceDirty = 0;
    if (groups & kMinDistance) al.alSourcef(source_, AL_REFERENCE_DISTANCE, s.minDistance), s.minDistanceDirty = 0;
    if (groups & kMode) {
        // Both flags are written on every send, so switching modes clears the other flag.
        // DS3DMODE_NORMAL sets both flags to 0.
        al.alSourcei(source_, AL_SOURCE_RELATIVE, s.mode == DS3DMODE_HEADRELATIVE);
        al.alSourcei(source_, AL_3D_DISABLED_MRV, s.mode == DS3DMODE_DISABLE);
        s.modeDirty = 0;
    }
    if (groups & kPosition) al.alSourcefv(source_, AL_POSITION, s.position), s.positionDirty = 0;
    if (groups & kVelocity) al.alSourcefv(source_, AL_VELOCITY, s.velocity), s.velocityDirty = 0;
}

// Builds the group mask from the eight flags. When nothing is dirty the mask is 0, and send3D then
// makes no source call.
unsigned COpenALStream::dirty3D() const {
    const Stream3DState& s = s3d_;
    return (s.coneAnglesDirty ? kConeAngles : 0u) | (s.coneOrientationDirty ? kConeOrientation : 0u) |
           (s.coneOutsideVolumeDirty ? kConeOutsideVolume : 0u) | (s.maxDistanceDirty ? kMaxDistance : 0u) |
           (s.minDistanceDirty ? kMinDistance : 0u) | (s.modeDirty ? kMode : 0u) |
           (s.positionDirty ? kPosition : 0u) | (s.velocityDirty ? kVelocity : 0u);
}

// Sends only the groups set with DS3D_DEFERRED since their last send. send3D clears their flags,
// so a second commit sends nothing more.
void COpenALStream::CommitDeferred() {
    AudioLockGuard lock;
    send3D(dirty3D());
}

// The rolloff is not kept in s3d_. It goes straight to the source, so no commit resends it.
void COpenALStream::SetRolloff(float f) {
    AudioLockGuard lock;
    engine_->makeCurrent();
    engine_->al().alSourcef(source_, AL_ROLLOFF_FACTOR, f);
}

// Stores the value; immediate settings are sent at once (only the changed
// group), deferred ones wait for the listener's commit.
#define QUILLON_APPLY_3D(dirty, group)       \
    AudioLockGuard lock;                     \
    if (apply == DS3D_DEFERRED)              \
        s3d_.dirty = 1;                      \
    else                                     \
        send3D(group);                       \
    return S_OK;

// The range checks run before anything is stored, so a refused call leaves the kept angles as they
// were.
HRESULT COpenALStream::SetConeAngles(DWORD inside, DWORD outside, DWORD apply) {
    if (inside > 360 || outside > 360) return E_INVALIDARG;
    s3d_.coneInside = static_cast<float>(inside);
    s3d_.coneOutside = static_cast<float>(outside);
    QUILLON_APPLY_3D(coneAnglesDirty, kConeAngles)
}

HRESULT COpenALStream::SetConeOrientation(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
    // z is negated into the OpenAL form that Stream3DState keeps. toDs negates it back for the
    // getters.
    s3d_.coneOrientation[0] = x, s3d_.coneOrientation[1] = y, s3d_.coneOrientation[2] = -z;
    QUILLON_APPLY_3D(coneOrientationDirty, kConeOrientation)
}

HRESULT COpenALStream::SetConeOutsideVolume(LONG volume, DWORD apply) {
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return E_INVALIDARG;
    s3d_.coneOutsideVolume = static_cast<float>(volume);
    QUILLON_APPLY_3D(coneOutsideVolumeDirty, kConeOutsideVolume)
}

HRESULT COpenALStream::SetMaxDistance(D3DVALUE d, DWORD apply) {
    // The negated comparison refuses NaN as well as negative distances.
    if (!(d >= 0)) return E_INVALIDARG;
    s3d_.maxDistance = d;
    QUILLON_APPLY_3D(maxDistanceDirty, kMaxDistance)
}

HRESULT COpenALStream::SetMinDistance(D3DVALUE d, DWORD apply) {
    if (!(d >= 0)) return E_INVALIDARG;
    s3d_.minDistance = d;
    QUILLON_APPLY_3D(minDistanceDirty, kMinDistance)
}

HRESULT COpenALStream::SetMode(DWORD mode, DWORD apply) {
    // Modes run from DS3DMODE_NORMAL to DS3DMODE_DISABLE, and any larger value is refused.
    if (mode > DS3DMODE_DISABLE) return E_INVALIDARG;
    s3d_.mode = mode;
    QUILLON_APPLY_3D(modeDirty, kMode)
}

HRESULT COpenALStream::SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
    s3d_.position[0] = x, s3d_.position[1] = y, s3d_.position[2] = -z;
    QUILLON_APPLY_3D(positionDirty, kPosition)
}

HRESULT COpenALStream::SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
    s3d_.velocity[0] = x, s3d_.velocity[1] = y, s3d_.velocity[2] = -z;
    QUILLON_APPLY_3D(velocityDirty, kVelocity)
}
#undef QUILLON_APPLY_3D

HRESULT COpenALStream::SetAllParameters(LPCDS3DBUFFER p, DWORD apply) {
    // A record of another size is not a DS3DBUFFER (a zeroed one would move
    // the source to the listener and silence its cone): DirectSound refuses
    // any but its own size.
    if (p == nullptr || p->dwSize != sizeof(DS3DBUFFER) || p->dwInsideConeAngle > 360 || p->dwOutsideConeAngle > 360 ||
        p->lConeOutsideVolume < DSBVOLUME_MIN || p->lConeOutsideVolume > DSBVOLUME_MAX || !(p->flMaxDistance >= 0) ||
        !(p->flMinDistance >= 0) || p->dwMode > DS3DMODE_DISABLE)
        return E_INVALIDARG;
    // Every field has been checked by this point, so the record is stored completely or not at
    // all.
    AudioLockGuard lock;
    Stream3DState& s = s3d_;
    s.coneInside = static_cast<float>(p->dwInsideConeAngle);
    s.coneOutside = static_cast<float>(p->dwOutsideConeAngle);
    s.coneOrientation[0] = p->vConeOrientation.x, s.coneOrientation[1] = p->vConeOrientation.y;
    s.coneOrientation[2] = -p->vConeOrientation.z;
    s.coneOutsideVolume = static_cast<float>(p->lConeOutsideVolume);
    s.maxDistance = p->flMaxDistance;
    s.minDistance = p->flMinDistance;
    s.mode = p->dwMode;
    s.position[0] = p->vPosition.x, s.position[1] = p->vPosition.y, s.position[2] = -p->vPosition.z;
    s.velocity[0] = p->vVelocity.x, s.velocity[1] = p->vVelocity.y, s.velocity[2] = -p->vVelocity.z;
    // An immediate call sends all eight groups, unchanged ones included. A deferred call marks all
    // eight dirty for the next commit.
    if (apply != DS3D_DEFERRED) {
        send3D(kAll3D);
    } else {
        s.coneAnglesDirty = s.coneOrientationDirty = s.coneOutsideVolumeDirty = s.maxDistanceDirty = 1;
        s.minDistanceDirty = s.modeDirty = s.positionDirty = s.velocityDirty = 1;
    }
    return S_OK;
}

namespace {
// Undoes the z negation made when the value was stored.
void toDs(const float* v, D3DVECTOR* out) {
    out->x = v[0];
    out->y = v[1];
    out->z = -v[2];
}

// One 3D setting handed to the game: E_INVALIDARG for a null pointer.
template <class T, class V> HRESULT give(T* out, V value) {
    if (out == nullptr) return E_INVALIDARG;
    *out = static_cast<T>(value);
    return S_OK;
}
// This overload is chosen over the template for the three-float arrays and converts them with
// toDs.
HRESULT give(D3DVECTOR* out, const float (&v)[3]) {
    if (out == nullptr) return E_INVALIDARG;
    toDs(v, out);
    return S_OK;
}
} // namespace

HRESULT COpenALStream::GetAllParameters(LPDS3DBUFFER p) {
    // Any record at least as large as DS3DBUFFER is accepted here, while SetAllParameters requires
    // the exact size.
    if (p == nullptr || p->dwSize < sizeof(DS3DBUFFER)) return E_INVALIDARG;
    AudioLockGuard lock;
    toDs(s3d_.position, &p->vPosition);
    toDs(s3d_.velocity, &p->vVelocity);
    // The angles were stored as floats from DWORDs of at most 360, so the casts return them
    // exactly.
    p->dwInsideConeAngle = static_cast<DWORD>(s3d_.coneInside);
    p->dwOutsideConeAngle = static_cast<DWORD>(s3d_.coneOutside);
    toDs(s3d_.coneOrientation, &p->vConeOrientation);
    p->lConeOutsideVolume = static_cast<LONG>(s3d_.coneOutsideVolume);
    p->flMinDistance = s3d_.minDistance;
    p->flMaxDistance = s3d_.maxDistance;
    p->dwMode = s3d_.mode;
    return S_OK;
}

HRESULT COpenALStream::GetConeAngles(LPDWORD inside, LPDWORD outside) {
    if (inside == nullptr || outside == nullptr) return E_INVALIDARG;
    *inside = static_cast<DWORD>(s3d_.coneInside);
    *outside = static_cast<DWORD>(s3d_.coneOutside);
    return S_OK;
}

HRESULT COpenALStream::GetConeOrientation(D3DVECTOR* v) { return give(v, s3d_.coneOrientation); }

HRESULT COpenALStream::GetConeOutsideVolume(LPLONG v) { return give(v, s3d_.coneOutsideVolume); }

HRESULT COpenALStream::GetMaxDistance(D3DVALUE* d) { return give(d, s3d_.maxDistance); }

HRESULT COpenALStream::GetMinDistance(D3DVALUE* d) { return give(d, s3d_.minDistance); }

HRESULT COpenALStream::GetMode(LPDWORD m) { return give(m, s3d_.mode); }

HRESULT COpenALStream::GetPosition(D3DVECTOR* v) { return give(v, s3d_.position); }

HRESULT COpenALStream::GetVelocity(D3DVECTOR* v) { return give(v, s3d_.velocity); }

HRESULT COpenALStream::Get(REFGUID set, ULONG id, LPVOID, ULONG, LPVOID data, ULONG dataSize, PULONG returned) {
    const PropertySet* s = nullptr;
    // eaxSet's refusal (E_NOTIMPL or E_POINTER) is returned unchanged, before any library call.
    if (HRESULT refused = eaxSet(engine_, set, data, &s); refused != S_OK) return refused;
    AudioLockGuard lock;
    engine_->makeCurrent();
    // The set's GUID is passed to the library as its own GUID type, and the id is passed through
    // with its deferred bit.
    ALenum r = engine_->al().EAXGet(reinterpret_cast<const oal::Guid*>(&set), id, s->buffer ? source_ : 0, data,
                                    dataSize);
    // Any nonzero library result becomes E_FAIL, and returned is then left unwritten.
    if (r != 0) return E_FAIL;
    if (returned != nullptr) *returned = propertySize(*s, id, dataSize);
    return S_OK;
}

HRESULT COpenALStream::Set(REFGUID set, ULONG id, LPVOID, ULONG, LPVOID data, ULONG dataSize) {
    const PropertySet* s = nullptr;
    if (HRESULT refused = eaxSet(engine_, set, data, &s); refused != S_OK) return refused;
    AudioLockGuard lock;
    engine_->makeCurrent();
    ALenum r = engine_->al().EAXSet(reinterpret_cast<const oal::Guid*>(&set), id, s->buffer ? source_ : 0, data,
                                    dataSize);
    return r != 0 ? E_FAIL : S_OK;
}

// Reports both get and set support for every id from 0 to lastId. The id is compared unmasked, so
// an id with the top bit set gets E_NOTIMPL. support may be null.
HRESULT COpenALStream::QuerySupport(REFGUID set, ULONG id, PULONG support) {
    if (!engine_->eaxAvailable()) return E_NOTIMPL;
    const PropertySet* s = findSet(set);
    if (s == nullptr || id > s->lastId) return E_NOTIMPL;
    if (support != nullptr) *support = KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET;
    return S_OK;
}

} // namespace quillon
