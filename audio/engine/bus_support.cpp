#include "audio/engine/bus_support.h"

#include <cstring>

#include "audio/convert/mix_ops.h"
#include "audio/convert/sample_rate_converter.h"
#include "audio/engine/engine3d.h"
#include "audio/engine/volume_control.h"
#include "audio/primitives/dispatch.h"

namespace mrv {

int32_t converterInputRate(const CSampleRateConverter* c) { return int32_t(c->InputRate()); }
uint32_t converterAcceptedWord(const CSampleRateConverter* c) { return c->AcceptedFormat(); }
uint32_t converterProducedWord(const CSampleRateConverter* c) { return c->ProducedFormat(); }

void converterCalcFrames(CSampleRateConverter* c, int32_t* inFrames, int32_t* outFrames) {
    int in = *inFrames, out = *outFrames;
    c->CalcFrames(&in, &out);
    *inFrames = in;
    *outFrames = out;
}

int32_t* converterWritePointer(CSampleRateConverter* c) {
    return reinterpret_cast<int32_t*>(c->InputBuffer()->WritePointer());
}

void converterCommit(CSampleRateConverter* c, int32_t frames) {
    if (frames > 0) c->InputBuffer()->CommitWritten(uint32_t(frames));
}

int32_t converterProcess(CSampleRateConverter* c, void* out, int32_t samples) {
    return samples > 0 ? c->Process(out, samples) : 0;
}

void converterRewind(CSampleRateConverter* c) { c->InputBuffer()->Rewind(); }

bool converterIsSupported(const CSampleRateConverter* c, int32_t inRate, int32_t outRate) {
    return const_cast<CSampleRateConverter*>(c)->IsSupported(uint32_t(inRate), uint32_t(outRate));
}

void converterSetRate(CSampleRateConverter* c, int32_t inRate, int32_t outRate) {
    c->SetRate(uint32_t(inRate), uint32_t(outRate));
}

void destroyConverter(CSampleRateConverter* c) { delete c; }

int32_t engine3DScratchSize(C3DEngine* e) { return e->GetScratchSize(); }
void engine3DSetScratch(C3DEngine* e, void* scratch, int32_t size) { e->SetScratch(scratch, size); }

void engine3DFramesNeeded(C3DEngine* e, int32_t* inFrames, int32_t* outFrames) {
    int in = *inFrames, out = *outFrames;
    e->FramesNeeded(&in, &out);
    *inFrames = in;
    *outFrames = out;
}

int32_t engine3DProcess(C3DEngine* e, const void* in, int32_t* out, int32_t* inFrames, int32_t outFrames) {
    int used = *inFrames;
    const int produced = e->Process(in, out, &used, outFrames);
    *inFrames = used;
    return produced;
}

void engine3DLoadGains(C3DEngine* e) { e->LoadVoiceGains(); }
void engine3DSelectHrtfSet(C3DEngine* e) { e->SelectHrtfSet(); }
uint32_t engine3DOutputWord(const C3DEngine* e) { return e->OutputFormat(); }
void destroy3DEngine(C3DEngine* e) { delete e; }

void destroyMixOps(CMixOps* ops) { delete ops; }

void mixExpandStereo(const CMixOps* ops, int32_t channels, int32_t* dst, const int32_t* src, int32_t frames) {
    switch (channels) {
    case 4: ops->table->expandStereoTo4(dst, src, frames); break;
    case 6: ops->table->expandStereoTo6(dst, src, frames); break;
    case 8: ops->table->expandStereoTo8(dst, src, frames); break;
    default:
        if (dst != src && frames > 0) std::memcpy(dst, src, size_t(frames) * 2 * sizeof(int32_t));
        break;
    }
}

void mixIntToFloat(const CMixOps* ops, float* dst, const int32_t* src, int32_t n) {
    ops->table->mrvIntToFloat_32s(dst, src, n);
}

void mixScale(const CMixOps* ops, float* dst, const float* src, int32_t n, float factor) {
    ops->table->mrvScale_32f(dst, src, n, factor);
}

void mixShiftRight8(const CMixOps* ops, int32_t* dst, const int32_t* src, int32_t n) {
    ops->table->mrvShiftR8_32s(dst, src, n);
}

void mixSat24ShiftLeft8(const CMixOps* ops, int32_t* dst, const int32_t* src, int32_t n) {
    ops->table->mrvSat24ShiftL8_32s(dst, src, n);
}

int32_t volumeSetChannels(CVolumeControl* v, int32_t channels) { return v->SetChannels(channels); }
int32_t volumeSetLevel(CVolumeControl* v, int32_t slot, int32_t* level) { return v->SetLevel(slot, level); }
void volumeSetBypass(CVolumeControl* v, int32_t flag) { v->SetBypass(flag); }
void volumeApply(CVolumeControl* v, float* frames, int32_t frameCount) { v->Apply(frames, frameCount); }
void destroyVolumeControl(CVolumeControl* v) { delete v; }

void signalLibraryStartup() { mrvInit(); }

} // namespace mrv
