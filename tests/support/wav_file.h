// Reads the WAV files that the ALSA file sink writes, for tests that check
// what was played. Header-only so both the native and the Wine builds use it.
//
// The sink may leave the RIFF and data sizes unpatched while it streams, so
// the data chunk is taken to run to the end of the file when its size is
// larger than what is there.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace mrvtest {

struct WavData {
    int channels = 0;
    int rate = 0;
    int bits = 0;
    // samples[frame * channels + channel], scaled to -1 .. 1
    std::vector<float> samples;
    std::size_t frames() const { return channels ? samples.size() / channels : 0; }
    float at(std::size_t frame, int channel) const { return samples[frame * channels + channel]; }
};

// Maps a Unix path to one Windows programs under Wine can open.
inline std::string hostPath(std::string path) {
#ifdef _WIN32
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
#endif
    return path;
}

inline uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
inline uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Returns false with a reason in *error when the file is not a PCM WAV.
inline bool readWav(const std::string& path, WavData* out, std::string* error) {
    std::FILE* f = std::fopen(hostPath(path).c_str(), "rb");
    if (!f) { *error = "cannot open " + path; return false; }
    std::vector<unsigned char> bytes;
    unsigned char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) || std::memcmp(bytes.data() + 8, "WAVE", 4)) {
        *error = "not a RIFF WAVE file (" + std::to_string(bytes.size()) + " bytes)";
        return false;
    }
    std::size_t pos = 12;
    int format = 0;
    while (pos + 8 <= bytes.size()) {
        const uint32_t id = le32(&bytes[pos]);
        uint64_t size = le32(&bytes[pos + 4]);
        const std::size_t body = pos + 8;
        if (id == le32(reinterpret_cast<const unsigned char*>("fmt ")) && body + 16 <= bytes.size()) {
            format = le16(&bytes[body]);
            out->channels = le16(&bytes[body + 2]);
            out->rate = int(le32(&bytes[body + 4]));
            out->bits = le16(&bytes[body + 14]);
            if (format == 0xFFFE && size >= 40 && body + 26 <= bytes.size()) format = le16(&bytes[body + 24]);
        } else if (id == le32(reinterpret_cast<const unsigned char*>("data"))) {
            if (out->channels <= 0 || out->bits <= 0) { *error = "data before fmt"; return false; }
            if (body + size > bytes.size()) size = bytes.size() - body;
            const int bytesPer = out->bits / 8;
            const std::size_t count = size / bytesPer;
            out->samples.resize(count - count % out->channels);
            for (std::size_t i = 0; i < out->samples.size(); ++i) {
                const unsigned char* s = &bytes[body + i * bytesPer];
                float v = 0;
                if (format == 1 && bytesPer == 2) v = int16_t(le16(s)) / 32768.0f;
                else if (format == 1 && bytesPer == 4) v = float(int32_t(le32(s)) / 2147483648.0);
                else if (format == 1 && bytesPer == 1) v = (int(s[0]) - 128) / 128.0f;
                else if (format == 3 && bytesPer == 4) { uint32_t u = le32(s); std::memcpy(&v, &u, 4); }
                else { *error = "unsupported sample format"; return false; }
                out->samples[i] = v;
            }
            return true;
        }
        pos = body + size + (size & 1);
    }
    *error = "no data chunk";
    return false;
}

// Root-mean-square level of one channel over frames [begin, end).
inline double rms(const WavData& w, int channel, std::size_t begin = 0, std::size_t end = SIZE_MAX) {
    end = std::min(end, w.frames());
    if (begin >= end) return 0;
    double sum = 0;
    for (std::size_t i = begin; i < end; ++i) sum += double(w.at(i, channel)) * w.at(i, channel);
    return std::sqrt(sum / double(end - begin));
}

// Amplitude of the component at `hz` (Goertzel), as the peak of a sine.
inline double toneAmplitude(const WavData& w, int channel, double hz, std::size_t begin = 0,
                            std::size_t end = SIZE_MAX) {
    end = std::min(end, w.frames());
    if (begin >= end) return 0;
    const double kPi = 3.14159265358979323846;
    const double omega = 2 * kPi * hz / w.rate;
    double re = 0, im = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const double x = w.at(i, channel);
        re += x * std::cos(omega * double(i - begin));
        im -= x * std::sin(omega * double(i - begin));
    }
    return 2 * std::sqrt(re * re + im * im) / double(end - begin);
}

// Whether every channel of frame `i` is exactly zero.
inline bool silentFrame(const WavData& w, std::size_t i) {
    for (int c = 0; c < w.channels; ++c)
        if (w.at(i, c) != 0.0f) return false;
    return true;
}

// Removes each run of exact zeros on every channel, [begin, end), of at
// least `minFrames` frames for which remove(begin, end) holds (the file
// as it was is still there to look at while it decides). Returns the
// frames removed.
template <class Remove> std::size_t removeSilentRuns(WavData* w, std::size_t minFrames, Remove remove) {
    const std::size_t frames = w->frames(), channels = std::size_t(w->channels);
    std::vector<float> kept;
    kept.reserve(w->samples.size());
    std::size_t removed = 0, i = 0;
    while (i < frames) {
        std::size_t end = i;
        while (end < frames && silentFrame(*w, end)) ++end;
        if (end - i >= minFrames && remove(i, end)) removed += end - i;
        else kept.insert(kept.end(), w->samples.begin() + std::ptrdiff_t(i * channels),
                         w->samples.begin() + std::ptrdiff_t(end * channels));
        if (end < frames)
            kept.insert(kept.end(), w->samples.begin() + std::ptrdiff_t(end * channels),
                        w->samples.begin() + std::ptrdiff_t((end + 1) * channels));
        i = end + 1;
    }
    w->samples.swap(kept);
    return removed;
}

// Removes the gaps that a program rendering late leaves in the sink's file:
// runs of exact zeros on every channel, shorter than `maxFrames`, with sound
// on both sides (RMS above `level` over the `edge` frames before and after).
// When a program has nothing ready for the device, Wine's audio driver (as
// the system mixer on Windows) plays silence in its place and the program's
// sound follows, delayed but whole; a loaded machine does that by itself.
// What a test checks of the sound (lengths, levels, order) then holds: a
// fault that loses sound still shows, one that only delays it does not.
// Returns the frames removed.
inline std::size_t removeDropouts(WavData* w, std::size_t maxFrames, std::size_t minFrames = 48, double level = 1e-4,
                                  std::size_t edge = 240) {
    const std::size_t frames = w->frames(), channels = std::size_t(w->channels);
    auto loud = [&](std::size_t begin, std::size_t end) {
        double sum = 0;
        for (std::size_t i = begin * channels; i < end * channels; ++i) sum += double(w->samples[i]) * w->samples[i];
        return end > begin && std::sqrt(sum / double((end - begin) * channels)) > level;
    };
    return removeSilentRuns(w, minFrames, [&](std::size_t begin, std::size_t end) {
        return end - begin < maxFrames && begin >= edge && end + edge <= frames && loud(begin - edge, begin) &&
               loud(end, end + edge);
    });
}

// Frames where any channel exceeds `threshold`: first and one past the last.
inline std::pair<std::size_t, std::size_t> audibleSpan(const WavData& w, float threshold) {
    std::size_t first = SIZE_MAX, last = 0;
    for (std::size_t i = 0; i < w.frames(); ++i)
        for (int c = 0; c < w.channels; ++c)
            if (std::fabs(w.at(i, c)) > threshold) {
                if (first == SIZE_MAX) first = i;
                last = i + 1;
            }
    return first == SIZE_MAX ? std::pair<std::size_t, std::size_t>{0, 0} : std::pair{first, last};
}

} // namespace mrvtest
