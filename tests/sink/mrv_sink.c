/*
 * mrvsink: an ALSA playback device that behaves like a sound card and records
 * what it plays into a WAV file. The end-to-end tests, the demo and the proxy
 * benchmark play into it under Wine (scripts/wine-env.sh makes it the default
 * device), so the library runs at a player's pace instead of as fast as a
 * null device takes audio.
 *
 *   pcm_type.mrvsink { lib "<path of this .so>" }
 *   pcm.sink { type mrvsink file "<wav path>" }
 *
 * The clock: once started, a stream takes one period every period time of
 * CLOCK_MONOTONIC, as a card's DMA does, and records it. A period that the
 * writer has not yet written when it falls due is waited for: the clock stops
 * until the period is complete and then plays it from that moment, as after a
 * start, so nothing but what was written reaches the file (no silence is
 * invented, and the device never reports an underrun). Each period tick that
 * found the writer behind counts as a late period. A stall that ends with the
 * stream (stop, drop, close) is the end of the sound, not a late writer: it
 * is not counted. While draining, a last partial period is taken when due.
 * The writer is Wine's audio driver: when the program behind it has nothing
 * ready, the driver writes silence in its place (as the system mixer does on
 * Windows), and that silence is recorded like any other sound.
 * Frames are recorded when the clock takes them, not when they are written:
 * frames rewound before the clock reached them (Wine rewinds what it queued
 * when a program sends new sound) never reach the file, as they never reach
 * a card's output.
 *
 * The file: the first stream of a process to prepare starts it anew. Streams
 * of the same process that name the same file while it is open share it, as
 * the clients of one card share its output: a stream that starts while
 * another plays is mixed in (added, saturating) from that stream's present
 * position; a stream that starts while none plays continues the file where
 * it ends. The file is closed when its last stream is.
 *
 * The WAV: RIFF/WAVE, a 16-byte PCM fmt chunk, 32-bit signed integer samples
 * (the only format the device takes; put a `plug` in front), and the data
 * chunk. The RIFF and data sizes are patched every second of audio and when
 * a stream stops, so a reader that takes the data to run to the end of the
 * file is right at any time.
 *
 * Beside the WAV (when it is a file, not /dev/null), "<wav>.pace" holds what
 * a test reports, one "key value" a line, rewritten with the sizes:
 *   frames N          frames in the WAV
 *   late_periods N    period ticks that found a writer behind
 *   period_frames N   the period of the last stream that started
 *
 * The callbacks of one stream run under its PCM's lock. The device has no
 * thread of its own: its clock is evaluated whenever the writer looks at it.
 * What streams share (the file) is guarded by one lock of the process.
 */
#define _GNU_SOURCE
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

enum { kHeaderBytes = 44, kSampleBytes = 4 };

/* One WAV file and the streams of this process that play into it. */
typedef struct recording {
    struct recording *next;
    char *path;
    int fd;
    int regular;                  /* a file, not /dev/null: it gets a side file */
    unsigned channels, rate;
    int users;                    /* streams that hold it */
    int playing;                  /* of which running */
    int64_t anchor_ns;            /* a running stream's start ... */
    uint64_t anchor_frame;        /* ... and its place in the file */
    uint64_t frames;              /* length of the data */
    uint64_t patched;             /* frames at the last size patch */
    uint64_t late;                /* late periods of all its streams */
    unsigned long period;
} recording_t;

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static recording_t *g_recordings;

typedef struct {
    snd_pcm_ioplug_t io;
    char *path;
    recording_t *rec;             /* joined at the first prepare */
    int timer;                    /* timerfd: the poll descriptor, ticks each period */
    int32_t *ring;                /* buffer_size frames, at the positions of the ring of ALSA */
    int32_t *mix;                 /* one period, for mixing into the file */
    snd_pcm_uframes_t boundary;
    snd_pcm_uframes_t avail_min;
    uint64_t hw;                  /* frames taken by the clock since prepare */
    uint64_t base;                /* the file's frame where this run started */
    int64_t next;                 /* monotonic ns of the next period's tick */
    int64_t stalled_since;        /* tick that found the writer behind, or -1 */
    int running;
} sink_t;

static int64_t now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static int64_t period_ns(const sink_t *s) { return (int64_t)s->io.period_size * 1000000000 / s->io.rate; }

static void put32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)v, p[1] = (unsigned char)(v >> 8), p[2] = (unsigned char)(v >> 16), p[3] = (unsigned char)(v >> 24);
}

static void put16(unsigned char *p, unsigned v) { p[0] = (unsigned char)v, p[1] = (unsigned char)(v >> 8); }

static size_t frame_bytes(const recording_t *r) { return (size_t)r->channels * kSampleBytes; }

/* The sizes in the header and the side file: what a reader sees if the
 * program ends without closing the device. Under g_lock. */
static void patch(recording_t *r) {
    const uint64_t bytes = r->frames * frame_bytes(r);
    const uint32_t data = bytes > 0xFFFFFFF0u - 36 ? 0xFFFFFFF0u - 36 : (uint32_t)bytes;
    unsigned char h[kHeaderBytes];
    memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + data);
    memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1); /* integer PCM */
    put16(h + 22, r->channels);
    put32(h + 24, r->rate);
    put32(h + 28, r->rate * (uint32_t)frame_bytes(r));
    put16(h + 32, (unsigned)frame_bytes(r));
    put16(h + 34, 8 * kSampleBytes);
    memcpy(h + 36, "data", 4);
    put32(h + 40, data);
    if (pwrite(r->fd, h, sizeof h, 0) != (ssize_t)sizeof h) { /* a full disk */ }
    r->patched = r->frames;
    char name[4096];
    if (!r->regular || snprintf(name, sizeof name, "%s.pace", r->path) >= (int)sizeof name) return;
    FILE *f = fopen(name, "w");
    if (!f) return;
    fprintf(f, "frames %llu\nlate_periods %llu\nperiod_frames %lu\n", (unsigned long long)r->frames,
            (unsigned long long)r->late, r->period);
    fclose(f);
}

/* The recording of `path` in this process, started anew when none is open
 * (or when the open one has another format). Under g_lock. */
static recording_t *join(const char *path, unsigned channels, unsigned rate) {
    for (recording_t *r = g_recordings; r; r = r->next)
        if (!strcmp(r->path, path) && r->channels == channels && r->rate == rate) {
            ++r->users;
            return r;
        }
    recording_t *r = calloc(1, sizeof *r);
    if (!r || !(r->path = strdup(path))) {
        free(r);
        return NULL;
    }
    r->fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (r->fd < 0) {
        SNDERR("mrvsink: cannot create %s: %s", path, strerror(errno));
        free(r->path);
        free(r);
        return NULL;
    }
    struct stat st;
    r->regular = fstat(r->fd, &st) == 0 && S_ISREG(st.st_mode);
    r->channels = channels, r->rate = rate, r->users = 1;
    patch(r);
    r->next = g_recordings;
    g_recordings = r;
    return r;
}

static void leave(recording_t *r) {
    pthread_mutex_lock(&g_lock);
    patch(r);
    if (--r->users == 0) {
        for (recording_t **p = &g_recordings; *p; p = &(*p)->next)
            if (*p == r) {
                *p = r->next;
                break;
            }
        close(r->fd);
        free(r->path);
        free(r);
    }
    pthread_mutex_unlock(&g_lock);
}

/* Frames written and not yet taken, from the writer's pointer `appl`. A
 * writer that rewound behind the clock has nothing queued. */
static snd_pcm_uframes_t queued(const sink_t *s, snd_pcm_uframes_t appl) {
    const snd_pcm_uframes_t hw = (snd_pcm_uframes_t)(s->hw % s->boundary);
    const snd_pcm_uframes_t d = appl >= hw ? appl - hw : appl + s->boundary - hw;
    return d > s->io.buffer_size ? 0 : d;
}

/* Adds `n` frames to the file at frame `at`: what is beyond its end reads as
 * silence. Under g_lock. */
static void mix_into(recording_t *r, uint64_t at, const int32_t *from, size_t n, int32_t *scratch) {
    const size_t samples = n * r->channels, bytes = samples * kSampleBytes;
    const off_t offset = (off_t)(kHeaderBytes + at * frame_bytes(r));
    ssize_t got = at < r->frames ? pread(r->fd, scratch, bytes, offset) : 0;
    if (got < 0) got = 0;
    memset((char *)scratch + got, 0, bytes - (size_t)got);
    for (size_t i = 0; i < samples; ++i) {
        const int64_t v = (int64_t)scratch[i] + from[i];
        scratch[i] = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
    }
    if (pwrite(r->fd, scratch, bytes, offset) != (ssize_t)bytes) { /* a full disk loses sound, not the program */ }
    if (at + n > r->frames) r->frames = at + n;
}

/* The card plays `n` frames (at most a period): they go to the file. */
static void take(sink_t *s, snd_pcm_uframes_t n) {
    const snd_pcm_uframes_t size = s->io.buffer_size;
    recording_t *r = s->rec;
    pthread_mutex_lock(&g_lock);
    while (n > 0) {
        const snd_pcm_uframes_t at = (snd_pcm_uframes_t)(s->hw % size);
        const snd_pcm_uframes_t run = n < size - at ? n : size - at;
        mix_into(r, s->base + s->hw, s->ring + at * s->io.channels, run, s->mix);
        s->hw += run, n -= run;
    }
    if (r->frames - r->patched >= r->rate) patch(r);
    pthread_mutex_unlock(&g_lock);
}

static void arm(sink_t *s, int64_t at) {
    struct itimerspec t = {{0, 0}, {0, 0}};
    if (at > 0) {
        const int64_t p = period_ns(s);
        t.it_interval.tv_sec = p / 1000000000, t.it_interval.tv_nsec = p % 1000000000;
        t.it_value.tv_sec = at / 1000000000, t.it_value.tv_nsec = at % 1000000000;
    }
    timerfd_settime(s->timer, at > 0 ? TFD_TIMER_ABSTIME : 0, &t, NULL);
}

/* Runs the clock up to now, given the writer's pointer. */
static void run_clock(sink_t *s, snd_pcm_uframes_t appl) {
    if (!s->running) return;
    const int64_t now = now_ns(), p = period_ns(s);
    while (now >= s->next) {
        const snd_pcm_uframes_t have = queued(s, appl);
        snd_pcm_uframes_t n = s->io.period_size;
        if (have < n) {
            if (s->io.state != SND_PCM_STATE_DRAINING || have == 0) {
                if (s->stalled_since < 0) s->stalled_since = s->next;
                return;
            }
            n = have;
        }
        if (s->stalled_since >= 0) {
            /* The writer caught up: the ticks it missed were late, and the
             * period starts playing now. */
            pthread_mutex_lock(&g_lock);
            s->rec->late += 1 + (uint64_t)((now - s->stalled_since) / p);
            pthread_mutex_unlock(&g_lock);
            s->stalled_since = -1;
            s->next = now + p;
            arm(s, s->next);
            continue;
        }
        take(s, n);
        s->next += n == s->io.period_size ? p : (int64_t)n * 1000000000 / s->io.rate;
    }
}

static int sink_start(snd_pcm_ioplug_t *io) {
    sink_t *s = io->private_data;
    recording_t *r = s->rec;
    const int64_t now = now_ns();
    pthread_mutex_lock(&g_lock);
    if (r->playing++ == 0) {
        r->anchor_ns = now;
        r->anchor_frame = r->frames;
    }
    /* Where the streams already playing are now. */
    s->base = r->anchor_frame + (uint64_t)((now - r->anchor_ns) * (int64_t)r->rate / 1000000000) - s->hw;
    r->period = io->period_size;
    pthread_mutex_unlock(&g_lock);
    s->running = 1;
    s->stalled_since = -1;
    s->next = now + period_ns(s);
    arm(s, s->next);
    return 0;
}

static int sink_stop(snd_pcm_ioplug_t *io) {
    sink_t *s = io->private_data;
    if (!s->running) return 0;
    s->running = 0;
    s->stalled_since = -1;
    arm(s, 0);
    pthread_mutex_lock(&g_lock);
    --s->rec->playing;
    patch(s->rec);
    pthread_mutex_unlock(&g_lock);
    return 0;
}

static snd_pcm_sframes_t sink_pointer(snd_pcm_ioplug_t *io) {
    sink_t *s = io->private_data;
    run_clock(s, io->appl_ptr);
    return (snd_pcm_sframes_t)(s->hw % s->boundary);
}

/* The writer's frames: kept in the ring at the writer's position until the
 * clock takes them. */
static snd_pcm_sframes_t sink_transfer(snd_pcm_ioplug_t *io, const snd_pcm_channel_area_t *areas,
                                       snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    sink_t *s = io->private_data;
    const snd_pcm_uframes_t base = io->appl_ptr % io->buffer_size;
    for (snd_pcm_uframes_t i = 0; i < size; ++i) {
        int32_t *to = s->ring + ((base + i) % io->buffer_size) * io->channels;
        for (unsigned c = 0; c < io->channels; ++c) {
            const snd_pcm_channel_area_t *a = &areas[c];
            memcpy(&to[c], (const char *)a->addr + (a->first + (offset + i) * a->step) / 8, kSampleBytes);
        }
    }
    /* A stalled clock restarts the moment its period is complete. */
    run_clock(s, (io->appl_ptr + size) % s->boundary);
    return (snd_pcm_sframes_t)size;
}

static int sink_hw_params(snd_pcm_ioplug_t *io, snd_pcm_hw_params_t *params) {
    (void)params;
    sink_t *s = io->private_data;
    if (s->rec && (s->rec->channels != io->channels || s->rec->rate != io->rate)) {
        leave(s->rec);
        s->rec = NULL;
    }
    free(s->ring);
    free(s->mix);
    s->ring = calloc(io->buffer_size * io->channels, kSampleBytes);
    s->mix = calloc(io->buffer_size * io->channels, kSampleBytes);
    return s->ring && s->mix ? 0 : -ENOMEM;
}

static int sink_sw_params(snd_pcm_ioplug_t *io, snd_pcm_sw_params_t *params) {
    sink_t *s = io->private_data;
    snd_pcm_sw_params_get_avail_min(params, &s->avail_min);
    snd_pcm_sw_params_get_boundary(params, &s->boundary);
    return 0;
}

static int sink_prepare(snd_pcm_ioplug_t *io) {
    sink_t *s = io->private_data;
    sink_stop(io);
    s->hw = 0;
    if (s->boundary == 0) {
        snd_pcm_sw_params_t *sw;
        snd_pcm_sw_params_alloca(&sw);
        snd_pcm_sw_params_current(io->pcm, sw);
        snd_pcm_sw_params_get_boundary(sw, &s->boundary);
        snd_pcm_sw_params_get_avail_min(sw, &s->avail_min);
    }
    if (!s->rec) {
        pthread_mutex_lock(&g_lock);
        s->rec = join(s->path, io->channels, io->rate);
        pthread_mutex_unlock(&g_lock);
    }
    return s->rec ? 0 : -EIO;
}

static int sink_poll_revents(snd_pcm_ioplug_t *io, struct pollfd *pfd, unsigned int nfds, unsigned short *revents) {
    sink_t *s = io->private_data;
    uint64_t ticks;
    if (nfds >= 1 && (pfd[0].revents & POLLIN) && read(s->timer, &ticks, sizeof ticks) < 0) { /* not due yet */ }
    run_clock(s, io->appl_ptr);
    const snd_pcm_uframes_t room = io->buffer_size - queued(s, io->appl_ptr);
    *revents = room >= (s->avail_min ? s->avail_min : 1) ? POLLOUT : 0;
    return 0;
}

static int sink_close(snd_pcm_ioplug_t *io) {
    sink_t *s = io->private_data;
    if (s->rec) {
        sink_stop(io);
        leave(s->rec);
    }
    close(s->timer);
    free(s->ring);
    free(s->mix);
    free(s->path);
    free(s);
    return 0;
}

static const snd_pcm_ioplug_callback_t callbacks = {
    .start = sink_start,
    .stop = sink_stop,
    .pointer = sink_pointer,
    .transfer = sink_transfer,
    .close = sink_close,
    .hw_params = sink_hw_params,
    .sw_params = sink_sw_params,
    .prepare = sink_prepare,
    .poll_revents = sink_poll_revents,
};

static int constrain(snd_pcm_ioplug_t *io) {
    static const unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_MMAP_INTERLEAVED};
    static const unsigned format[] = {SND_PCM_FORMAT_S32_LE};
    int e;
    if ((e = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 2, access)) < 0 ||
        (e = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, format)) < 0 ||
        (e = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 8)) < 0 ||
        (e = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000)) < 0 ||
        (e = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20)) < 0 ||
        (e = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024)) < 0 ||
        (e = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 128, 16 << 20)) < 0)
        return e;
    return 0;
}

SND_PCM_PLUGIN_DEFINE_FUNC(mrvsink) {
    (void)root;
    const char *path = NULL;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t *n = snd_config_iterator_entry(i);
        const char *id;
        if (snd_config_get_id(n, &id) < 0) continue;
        if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint")) continue;
        if (!strcmp(id, "file") && snd_config_get_string(n, &path) >= 0) continue;
        SNDERR("mrvsink: unknown or invalid field %s", id);
        return -EINVAL;
    }
    if (path == NULL || !*path) {
        SNDERR("mrvsink: no file");
        return -EINVAL;
    }
    if (stream != SND_PCM_STREAM_PLAYBACK) return -EINVAL;
    sink_t *s = calloc(1, sizeof *s);
    if (!s) return -ENOMEM;
    s->stalled_since = -1;
    s->path = strdup(path);
    s->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (!s->path || s->timer < 0) {
        if (s->timer >= 0) close(s->timer);
        free(s->path);
        free(s);
        return -ENOMEM;
    }
    s->io.version = SND_PCM_IOPLUG_VERSION;
    s->io.name = "mrvsink: a clocked sink recording into a WAV file";
    s->io.flags = SND_PCM_IOPLUG_FLAG_MONOTONIC | SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
    s->io.poll_fd = s->timer;
    s->io.poll_events = POLLIN;
    s->io.mmap_rw = 0;
    s->io.callback = &callbacks;
    s->io.private_data = s;
    int e = snd_pcm_ioplug_create(&s->io, name, stream, mode);
    if (e < 0) {
        close(s->timer);
        free(s->path);
        free(s);
        return e;
    }
    if ((e = constrain(&s->io)) < 0) {
        snd_pcm_ioplug_delete(&s->io);
        return e;
    }
    *pcmp = s->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(mrvsink);
