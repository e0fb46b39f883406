#include "audio/effects/output/dynamic_range_control.h"

namespace mrv {

namespace {
constexpr int32_t kDb100 = -100 * 65536;
constexpr int32_t kOne = 65536;
constexpr int32_t kGainMin = -20 * 65536;
constexpr int32_t kGainMax = 50 * 65536;
} // namespace

int32_t CDynamicRangeControl::Init() {
    settings = DrcSettings{};
    settings.lookAheadMs = 3.0f;
    SetCurve(0, 0, kDb100, kDb100, kOne, kOne);
    settingsEnabled = 0;
    return 0;
}

int32_t CDynamicRangeControl::SetCurve(int32_t t1, int32_t t2, int32_t t3, int32_t t4, int32_t r1, int32_t r2) {
    if (!(t1 >= t2 && t2 >= t3 && t3 >= t4 && r1 >= kOne && r2 > 0 && r2 <= kOne)) return 0;
    settings.t1 = t1;
    settings.t2 = t2;
    settings.t3 = t3;
    settings.t4 = t4;
    settings.r1 = r1;
    settings.r2 = r2;
    return 1;
}

int32_t CDynamicRangeControl::SetGainA(int32_t dB) {
    if (dB < kGainMin) dB = kGainMin;
    if (dB > kGainMax) dB = kGainMax;
    settings.gainA = dB;
    if (dB > 0) settingsEnabled = 1;
    return dB;
}

int32_t CDynamicRangeControl::SetEnabled(int32_t on) {
    settingsEnabled = on != 0;
    return 0;
}

void CDynamicRangeControl::SetSettings(const DrcSettings* in) {
    SetCurve(in->t1, in->t2, in->t3, in->t4, in->r1, in->r2);
    SetGainA(in->gainA);
    settings.gainB = in->gainB;
    settings.lookAheadMs = in->lookAheadMs;
    for (int i = 0; i < 6; ++i) settings.times[i] = in->times[i];
}

int32_t CDynamicRangeControl::SetFormat(int32_t ch, int32_t r) {
    channels = ch;
    rate = r;
    return 0;
}

int32_t CDynamicRangeControl::Process(int32_t*, int32_t count) { return count; }

CDynamicRangeControl* createDynamicRangeControl(int32_t channels, int32_t rate) {
    CDynamicRangeControl* d = new (0, mrvTag("DRC0")) CDynamicRangeControl;
    if (d == nullptr) return nullptr;
    if (d->Init() != 0 || d->SetFormat(channels, rate) != 0) {
        delete d;
        return nullptr;
    }
    return d;
}

} // namespace mrv
