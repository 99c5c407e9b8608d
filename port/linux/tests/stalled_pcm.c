/* A sound device for tests that has stalled: its position never moves, so it never takes or gives
 * a frame, while its descriptor wakes every 5 ms, as a sound server's plugin's does on a timer of
 * its own. ALSA loads it as the PCM type kelvax_stalled (see the test's configuration). */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/timerfd.h>
#include <unistd.h>

/* One allocation per opened device: io.private_data points back to the whole, which is how
   callbacks given only io reach the timer. stalled_close frees it. */
typedef struct {
    snd_pcm_ioplug_t io;
    int timer;
} stalled_pcm;

static int stalled_start(snd_pcm_ioplug_t *io) {
    (void)io;
    return 0;
}

static int stalled_stop(snd_pcm_ioplug_t *io) {
    (void)io;
    return 0;
}

static snd_pcm_sframes_t stalled_pointer(snd_pcm_ioplug_t *io) {
    (void)io;
    return 0;
}

/* Claims to have taken every frame offered, so that a transfer is no error; the samples are
   dropped, and for capture the areas stay as they were. */
static snd_pcm_sframes_t stalled_transfer(snd_pcm_ioplug_t *io, const snd_pcm_channel_area_t *areas,
                                          snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    (void)io;
    (void)areas;
    (void)offset;
    return (snd_pcm_sframes_t)size;
}

/* Every wake is the timer's, never the device's: not ready. */
static int stalled_poll_revents(snd_pcm_ioplug_t *io, struct pollfd *fds, unsigned int count,
                                unsigned short *revents) {
    stalled_pcm *pcm = io->private_data;
    /* The read takes the expirations counted so far and so makes the descriptor quiet until the
       next tick; left unread, it would wake each poll at once. The timer is non-blocking, so a
       read with no tick pending returns too. */
    uint64_t ticks = 0;
    (void)fds;
    (void)count;
    (void)!read(pcm->timer, &ticks, sizeof ticks);
    *revents = 0;
    return 0;
}

static int stalled_close(snd_pcm_ioplug_t *io) {
    stalled_pcm *pcm = io->private_data;
    close(pcm->timer);
    free(pcm);
    return 0;
}

static const snd_pcm_ioplug_callback_t stalled_callbacks = {
    .start = stalled_start,
    .stop = stalled_stop,
    .pointer = stalled_pointer,
    .transfer = stalled_transfer,
    .close = stalled_close,
    .poll_revents = stalled_poll_revents,
};

SND_PCM_PLUGIN_DEFINE_FUNC(kelvax_stalled) {
    (void)root;
    (void)conf;
    stalled_pcm *pcm = calloc(1, sizeof *pcm);
    if (pcm == NULL) {
        return -ENOMEM;
    }
    pcm->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    /* The first pair is the interval, the second the delay to the first tick; a zero delay would
       leave the timer disarmed. */
    const struct itimerspec every_5_ms = {{0, 5000000}, {0, 5000000}};
    if (pcm->timer < 0 || timerfd_settime(pcm->timer, 0, &every_5_ms, NULL) != 0) {
        /* Kept before close and free, which may change errno. */
        const int error = errno;
        if (pcm->timer >= 0) {
            close(pcm->timer);
        }
        free(pcm);
        return -error;
    }
    pcm->io.version = SND_PCM_IOPLUG_VERSION;
    pcm->io.name = "kelvax stalled";
    pcm->io.callback = &stalled_callbacks;
    pcm->io.private_data = pcm;
    pcm->io.poll_fd = pcm->timer;
    pcm->io.poll_events = POLLIN;
    const int error = snd_pcm_ioplug_create(&pcm->io, name, stream, mode);
    /* Until the create succeeds the timer and the memory belong to this function; from then on
       stalled_close releases them. */
    if (error < 0) {
        close(pcm->timer);
        free(pcm);
        return error;
    }
    static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned int formats[] = {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_S16_LE};
    snd_pcm_ioplug_set_param_list(&pcm->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access);
    snd_pcm_ioplug_set_param_list(&pcm->io, SND_PCM_IOPLUG_HW_FORMAT, 2, formats);
    snd_pcm_ioplug_set_param_minmax(&pcm->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 1);
    snd_pcm_ioplug_set_param_minmax(&pcm->io, SND_PCM_IOPLUG_HW_RATE, 1, 384000);
    /* With 2 to 64 periods this allows buffers of 128 bytes to 4 MiB. */
    snd_pcm_ioplug_set_param_minmax(&pcm->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 65536);
    snd_pcm_ioplug_set_param_minmax(&pcm->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64);
    *pcmp = pcm->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(kelvax_stalled);
