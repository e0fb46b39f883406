#include "audio/effects/dsp/delay_line.h"

#include "audio/effects/dsp/effect_status.h"
#include "audio/primitives/dispatch.h"
#include "audio/primitives/vector.h"

namespace mrv {

void DelayLine::Clear() { *this = DelayLine{}; }

int32_t DelayLine::Init(float* buffer, int32_t length, int32_t maxDelaySamples, int32_t blockFrames) {
    if (buffer == nullptr || maxDelaySamples < 0 || blockFrames < 1 ||
        int64_t(length) < int64_t(blockFrames) + 2 * int64_t(maxDelaySamples))
        return kFxBadArgument;
    mrvInit();
    maxDelay = uint32_t(maxDelaySamples);
    delay = 0;
    begin = write = read = buffer;
    end = buffer + length;
    return kFxOk;
}

uint32_t DelayLine::SetDelay(uint32_t samples) {
    delay = samples > maxDelay ? maxDelay : samples;
    return delay;
}

bool DelayLine::Prepare(int32_t frames) {
    if (begin == nullptr || frames < 0 || int64_t(frames) > (end - begin) - 2 * int64_t(maxDelay))
        return false;
    if (write - read != int64_t(delay)) {
        const int64_t written = write - begin;
        if (written >= int64_t(delay)) {
            read = write - delay;
        } else {
            // Too little history before the write position: shift what there
            // is up and fill the gap from the buffer's tail, which holds the
            // samples written before the last wrap (zeros after Init).
            const int32_t s = int32_t(int64_t(delay) - written);
            if (written > 0) mrvsMove_32f(begin, begin + s, int32_t(written));
            mrvsCopy_32f(end - s, begin, s);
            write += s;
            read = begin;
        }
    }
    if (end - write < frames) {
        const int32_t history = int32_t(write - read);
        if (history > 0) mrvsMove_32f(read, begin, history);
        write = begin + history;
        read = begin;
    }
    return true;
}

} // namespace mrv
