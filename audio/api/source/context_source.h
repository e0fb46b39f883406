// What a context needs of its sources: the calls its render pass, its
// rebuild after a device-format change and its destruction make on each
// source in its list. The source class implements this interface; the
// context only ever holds sources through it.
//
// Contract:
// - Every call comes from the context with its context lock held; each call
//   takes the source lock itself (the context lock entered again, see
//   source.h) and may call the context's voice services, which re-enter the
//   context lock too.
// - Calls on one source never overlap: the context lock serialises them.
// - These calls run on the render thread (and in the context's destructor,
//   under the device lock): they must not take the device-list or device
//   lock (no setAlError, holdContext or holdCurrentContext), and must not add
//   sources to or remove them from the context's list.
// - A context whose source list is empty calls none of these.
#pragma once

#include <cstdint>

namespace mrv {

class CVoiceElement;

class CContextSource {
public:
    virtual ~CContextSource() = default;

    // True in state AL_PLAYING.
    virtual bool IsPlaying() = 0;
    // True in state AL_PLAYING or AL_PAUSED (the voice is attached).
    virtual bool IsPlayingOrPaused() = 0;
    // The source's own voice; never null.
    virtual CVoiceElement* Voice() = 0;
    // The name callers know the source by, fixed before the context lists
    // it; 0 for a source that callers cannot name (the context then does not
    // look it up by name).
    virtual uint32_t SourceName() const noexcept { return 0; }

    // Before the first engine cycle of a render pass, which renders `frames`
    // output frames at `rate`: a source whose stop flag was raised stops; a
    // source played since its last pass, with a first-pass limit, begins
    // with what the pass takes beyond that limit in silence.
    virtual void BeginPass(uint32_t frames, uint32_t rate) {
        (void)frames;
        (void)rate;
    }
    // Before an engine cycle: a playing source hands its voice the next 5 ms
    // chunk of its queue. Other states: nothing.
    virtual void FillVoice() = 0;
    // Before the cycle's FillVoice calls, a hint with no effect on the
    // result: a playing source asks the processor for the bytes its next
    // FillVoice copies, so that the waits for memory of all sources overlap
    // instead of each copy waiting in turn.
    virtual void PrefetchChunk() {}
    // After the engine cycle: a playing source takes back what the engine did
    // not consume and moves its queue on. Other states: nothing.
    virtual void AccountAfterRender() = 0;
    // After AccountAfterRender: sets the source's event once per buffer
    // finished since the last call.
    virtual void SignalBufferEvents() = 0;

    // After a device-format change rebuilt the context's audio client (the
    // context detached the voices of playing and paused sources before):
    // playing and paused sources attach their voice again, playing ones play
    // it, and the pan is applied again. Queue and position are kept.
    virtual void ReattachAfterFormatChange() = 0;

    // At context destruction: stop the source and delete it. The context has
    // already unlinked it from its list.
    virtual void StopAndDelete() = 0;
};

} // namespace mrv
