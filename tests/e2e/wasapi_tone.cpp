// Harness self-test player: plays a 1 kHz tone on the left channel only, for
// half a second, on the default render endpoint in event-driven shared mode.
// Exits 0 when everything was handed to the endpoint.
//
// wasapi_tone [then]: how it ends once its audio is written, for the test of
// the runner (tests/support/run_with_sink_test.sh): `divide` divides by zero,
// `null` writes through a null pointer, `status3` and `status77` end with
// that status; `none` plays nothing and ends with status 0.
#include <windows.h>
#include <initguid.h>
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

int fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "%s failed: 0x%08lx\n", what, static_cast<unsigned long>(hr));
    return 1;
}

// Releases a COM interface only when one was obtained and then nulls the pointer, so the shared
// cleanup at the end of main can run whichever step the setup broke out of.
template <class T> void release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// Ends as `then` says, once the audio is written.
int end(const char* then, int rc) {
    // A failed run keeps its own status, so the endings in `then` apply only once all the audio
    // was written; an empty or unknown `then` ends with 0.
    if (rc != 0) return rc;
    if (std::strcmp(then, "divide") == 0) {
        // The volatile operands make the division by zero happen at run time.
        volatile int numerator = 1, denominator = 0;
        std::printf("%d\n", numerator / denominator);
    }
    if (std::strcmp(then, "null") == 0) {
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
    }
    if (std::strcmp(then, "status3") == 0) return 3;
    if (std::strcmp(then, "status77") == 0) return 77;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const char* then = argc > 1 ? argv[1] : "";
    // `none` returns before COM or any device is touched, so nothing plays.
    if (std::strcmp(then, "none") == 0) return 0;
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) return fail("CoInitializeEx", hr);
    IMMDeviceEnumerator* enumerator = nullptr;
    IMMDevice* device = nullptr;
    IAudioClient* client = nullptr;
    IAudioRenderClient* render = nullptr;
    WAVEFORMATEX* mix = nullptr;
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    int rc = 1;
    // The loop body runs once: each failure breaks out to the shared cleanup with rc still 1, and
    // only the end of playback sets it to 0.
    do {
        hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                              reinterpret_cast<void**>(&enumerator));
        if (FAILED(hr)) { fail("CoCreateInstance", hr); break; }
        hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device);
        if (FAILED(hr)) { fail("GetDefaultAudioEndpoint", hr); break; }
        hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client));
        if (FAILED(hr)) { fail("Activate", hr); break; }
        hr = client->GetMixFormat(&mix);
        if (FAILED(hr)) { fail("GetMixFormat", hr); break; }
        // The tone is written as float or, otherwise, as an integer of the mix format's width.
        bool isFloat = mix->wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
        if (mix->wFormatTag == WAVE_FORMAT_EXTENSIBLE)
            // The subformat GUIDs carry the plain format tag in their first field.
            isFloat = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(mix)->SubFormat.Data1 == WAVE_FORMAT_IEEE_FLOAT;
        std::printf("mix format: %u Hz, %u channels, %u bits, %s\n", unsigned(mix->nSamplesPerSec),
                    unsigned(mix->nChannels), unsigned(mix->wBitsPerSample), isFloat ? "float" : "integer");
        // The buffer duration is in 100 ns units, so this asks for 100 ms; the size granted is
        // read back below and used for the free-space sums.
        hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 1000000, 0, mix,
                                nullptr);
        if (FAILED(hr)) { fail("Initialize", hr); break; }
        hr = client->SetEventHandle(event);
        if (FAILED(hr)) { fail("SetEventHandle", hr); break; }
        UINT32 bufferFrames = 0;
        client->GetBufferSize(&bufferFrames);
        hr = client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&render));
        if (FAILED(hr)) { fail("GetService", hr); break; }

        // Half a second at the mix rate, e.g. 24000 frames at 48 kHz.
        const UINT32 total = mix->nSamplesPerSec / 2;
        // The phase is taken from written + i, so the sine stays continuous across GetBuffer calls
        // of any size.
        const double step = 2 * 3.14159265358979323846 * 1000.0 / mix->nSamplesPerSec;
        UINT32 written = 0;
        bool started = false;
        while (written < total) {
            UINT32 padding = 0;
            client->GetCurrentPadding(&padding);
            // Free space in the endpoint buffer, capped at the frames still to write; at zero this
            // pass only waits.
            UINT32 room = bufferFrames - padding;
            if (room > total - written) room = total - written;
            if (room > 0) {
                BYTE* data = nullptr;
                hr = render->GetBuffer(room, &data);
                if (FAILED(hr)) { fail("GetBuffer", hr); break; }
                for (UINT32 i = 0; i < room; ++i) {
                    const double v = 0.5 * std::sin(step * (written + i));
                    for (unsigned c = 0; c < mix->nChannels; ++c) {
                        const double s = c == 0 ? v : 0.0;
                        // Samples are interleaved, so channel c of frame i sits at (i x channels +
                        // c) samples; integer formats other than 16 bits are written as 32-bit
                        // values.
                        BYTE* at = data + (size_t(i) * mix->nChannels + c) * (mix->wBitsPerSample / 8);
                        if (isFloat) *reinterpret_cast<float*>(at) = float(s);
                        else if (mix->wBitsPerSample == 16) *reinterpret_cast<INT16*>(at) = INT16(s * 32767);
                        else *reinterpret_cast<INT32*>(at) = INT32(s * 2147483647.0);
                    }
                }
                render->ReleaseBuffer(room, 0);
                written += room;
            }
            // The client starts after the first fill, so playback begins with data already queued.
            if (!started) {
                hr = client->Start();
                if (FAILED(hr)) { fail("Start", hr); break; }
                started = true;
            }
            // If no buffer event arrives within 2 s, playback ends with status 1.
            if (WaitForSingleObject(event, 2000) != WAIT_OBJECT_0) { fail("event wait", E_FAIL); break; }
        }
        // A GetBuffer or Start failure only leaves the inner loop; the short count carries it out
        // of the setup block too.
        if (written < total) break;
        // Let the endpoint drain what is queued before stopping.
        for (int i = 0; i < 200; ++i) {
            UINT32 padding = 0;
            client->GetCurrentPadding(&padding);
            // At most 200 waits of 20 ms each, about 4 s, before stopping anyway.
            if (padding == 0) break;
            WaitForSingleObject(event, 20);
        }
        client->Stop();
        std::printf("played %u frames\n", unsigned(written));
        rc = 0;
    } while (false);
    // The mix format returned by GetMixFormat is freed with CoTaskMemFree.
    if (mix) CoTaskMemFree(mix);
    release(render);
    release(client);
    release(device);
    release(enumerator);
    CloseHandle(event);
    CoUninitialize();
    // The endings in `then` run only after everything is released and COM is uninitialized.
    return end(then, rc);
}
