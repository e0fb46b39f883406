#include "proxy/formats.h"

#include "proxy/engine.h"

#include <optional>
#include <vector>

namespace quillon {
namespace {

constexpr GUID kSubtypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID kSubtypeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

} // namespace

HRESULT checkSecondaryBuffer(const DSBUFFERDESC& desc, bool version8) {
    if (version8 && (desc.dwFlags & DSBCAPS_CTRL3D) && (desc.dwFlags & DSBCAPS_CTRLPAN)) return DSERR_INVALIDPARAM;
    if (desc.dwBufferBytes < DSBSIZE_MIN || desc.dwBufferBytes > DSBSIZE_MAX) return DSERR_INVALIDPARAM;
    const WAVEFORMATEX& f = *desc.lpwfxFormat;
    if (f.wFormatTag != WAVE_FORMAT_PCM && f.wFormatTag != WAVE_FORMAT_IEEE_FLOAT &&
        f.wFormatTag != WAVE_FORMAT_EXTENSIBLE)
        return DSERR_BADFORMAT;
    // A rate no DirectSound plays: Wine's mixer divides by zero on one.
    if (f.nSamplesPerSec < kMinFrequency || f.nSamplesPerSec > kMaxFrequency) return DSERR_INVALIDPARAM;
    if (f.nChannels == 0 || f.wBitsPerSample == 0 || f.wBitsPerSample % 8 != 0) return DSERR_INVALIDPARAM;
    if (f.nBlockAlign != f.nChannels * (f.wBitsPerSample / 8)) return DSERR_INVALIDPARAM;
    if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        // The game's block is the 40-byte extensible one only when cbSize
        // says so; nothing past its first 18 bytes is read otherwise.
        if (f.cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) return DSERR_INVALIDPARAM;
        const auto& x = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(f);
        if (!IsEqualGUID(x.SubFormat, kSubtypePcm) && !IsEqualGUID(x.SubFormat, kSubtypeFloat))
            return DSERR_INVALIDPARAM;
        if (x.Samples.wValidBitsPerSample > f.wBitsPerSample) return DSERR_INVALIDPARAM;
    }
    return S_OK;
}

DWORD wholeFrames(DWORD bytes, const WAVEFORMATEX& format) {
    ULONGLONG align = format.nBlockAlign;
    return static_cast<DWORD>((bytes + align - 1) / align * align);
}

namespace {

enum class Trial { kPlays, kRefused, kNotMade };

// One frame of silence handed to the library and queued on a source of its
// own; kNotMade when the library had no source or buffer to spare, which
// says nothing of the format.
Trial tryFormat(COpenALEngine& engine, const WAVEFORMATEX& format, bool threeD) {
    std::vector<BYTE> frame(format.nBlockAlign, format.wBitsPerSample == 8 ? 0x80 : 0);
    const OpenALEntryPoints& al = engine.al();
    AudioLockGuard lock;
    ALuint source = 0, buffer = 0;
    if (!engine.genSource(&source, false)) return Trial::kNotMade;
    al.alGenBuffers(1, &buffer);
    const bool made = al.alGetError() == AL_NO_ERROR;
    bool plays = made;
    if (made) {
        // The source as a stream sets it up: its voice takes the format when
        // the first buffer is queued, and refuses it there.
        al.alSourcei(source, AL_2D_SOURCE_MRV, threeD ? 0 : 1);
        al.alMrvBufferData(buffer, reinterpret_cast<const oal::WaveFormat*>(&format), frame.data(),
                           static_cast<ALsizei>(frame.size()));
        plays = al.alGetError() == AL_NO_ERROR;
        if (plays) {
            al.alSourceQueueBuffers(source, 1, &buffer);
            plays = al.alGetError() == AL_NO_ERROR;
        }
    }
    // The queue lets go of the buffer first: a queued buffer cannot be deleted.
    al.alSourcei(source, AL_BUFFER, 0);
    al.alDeleteSources(1, &source);
    if (buffer != 0) al.alDeleteBuffers(1, &buffer);
    al.alGetError();
    return !made ? Trial::kNotMade : plays ? Trial::kPlays : Trial::kRefused;
}

} // namespace

bool libraryPlays(COpenALEngine& engine, const WAVEFORMATEX& format, bool threeD) {
    if (const std::optional<bool> known = engine.Plays(format, threeD)) return *known;
    const Trial trial = tryFormat(engine, format, threeD);
    if (trial != Trial::kNotMade) engine.RememberPlays(format, threeD, trial == Trial::kPlays);
    return trial == Trial::kPlays;
}

} // namespace quillon
