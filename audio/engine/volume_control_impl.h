// The one concrete volume control and its processor forms; only the
// factory and the tests name these.
#pragma once

#include "audio/engine/volume_control.h"

namespace mrv {

class CVolumeControlImpl : public CVolumeControl {
public:
    int32_t SetLayout(int32_t flag) override;
    int32_t SetChannels(int32_t count) override;
    int32_t SetLevel(int32_t slot, int32_t* level) override;
    int32_t GetLevel(int32_t slot, int32_t* out) override;
    void Apply(float* frames, int32_t frameCount) override;
    // Out of line: an inline body would also be compiled into the SSE2 file,
    // whose copy the linker may pick for the generic form.
    void SetBypass(int32_t flag) override;
    int32_t GetBypass() override;

protected:
    void RecomputeGains();

    float gains_[8] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    int32_t levels_[8] = {};
    int32_t channels_ = 0;
    int32_t bypass_ = 1;
    int32_t layout_ = 0;
};

class CVolumeControlSse2 : public CVolumeControlImpl {
public:
    void Apply(float* frames, int32_t frameCount) override;
};

} // namespace mrv
