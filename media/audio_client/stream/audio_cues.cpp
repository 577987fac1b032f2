#include "media/audio_client/stream/audio_cues.h"

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/base/qsys.h"
#include "media/audio_client/vqe/vqe_audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#ifndef KIVO_CUE_SOUNDS_DIR
#define KIVO_CUE_SOUNDS_DIR "share/kivo/sounds"
#endif

namespace {

constexpr int32_t kCuesSampleRate = 16000;
constexpr size_t kMaxPath = 1024;

struct CueEntry {
    const char* file;
    bool preloaded;
};

const CueEntry kCueTable[AUDIO_CUES_MAX_CUES] = {
    {"others_joined.wav", true}, {"others_left.wav", true},      {"reconnecting.wav", true},
    {"reconnected.wav", true},   {"reconnect_failed.wav", true}, {"rumble_strips.wav", true},
    {"first_caller.wav", true},  {"remote_muted.wav", true},     {"call_waiting.wav", true},
    {"ring_back.wav", true},     {"diagnostic.wav", false},      {"first_caller_beep.wav", true},
};

bool validId(int32_t id)
{
    return id >= 0 && id < AUDIO_CUES_MAX_CUES;
}

void logError(audio_cues* player, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logError(audio_cues* player, const char* format, ...)
{
    if (!player || !player->logger)
        return;
    va_list args;
    va_start(args, format);
    player->logger->vlog(player->logger, QLOG_LOGGER_ERROR, format, args);
    va_end(args);
}

bool isFile(const std::string& path)
{
    struct stat info { };
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

int cuesLoadFd(audio_cues* player, int32_t id, int fd)
{
    if (!player) {
        if (fd >= 0)
            close(fd);
        return AUDIO_CUES_ERR_FAILED;
    }
    if (!validId(id)) {
        if (fd >= 0)
            close(fd);
        logError(player, "audio cues: n >= AUDIO_CUES_MAX_CUES id: %d", id);
        return AUDIO_CUES_ERR_BAD_ID;
    }
    audio_cue& cue = player->cues[id];
    if (cue.state.load() != AUDIO_CUE_STATE_EMPTY) {
        close(fd);
        logError(player, "audio cues: cue not empty");
        return AUDIO_CUES_ERR_NOT_EMPTY;
    }
    if (lseek(fd, 0, SEEK_SET) != 0) {
        if (fd >= 0)
            close(fd);
        logError(player, "audio cues: lseek error");
        return AUDIO_CUES_ERR_FAILED;
    }
    vqe_audio_file* file = nullptr;
    int status = vqe_audio_file_create(&file);
    if (status != 0) {
        close(fd);
        logError(player, "audio cues: vqe_audio_cile_create failed err: %d", status);
        return AUDIO_CUES_ERR_FAILED;
    }
    int16_t* samples = nullptr;
    int result = AUDIO_CUES_OK;
    vqe_audio_format format{};
    if (file->init(file, player->logger) != 0) {
        close(fd);
        result = AUDIO_CUES_ERR_FAILED;
    } else if ((status = file->open_os_file(file, fd, VQE_AUDIO_FILE_READ, &format)) != 0) {
        // The reader owns (and has closed) the descriptor.
        result = AUDIO_CUES_ERR_FAILED;
    } else if (format.channels != 1) {
        logError(player, "audio cues: info.channels != 1 err: %d", AUDIO_CUES_ERR_FAILED);
        result = AUDIO_CUES_ERR_FAILED;
    } else if (format.bits_per_sample < 16 || format.bits_per_sample > 23) {
        logError(player, "audio cues: bits_per_sample err: %d", AUDIO_CUES_ERR_FAILED);
        result = AUDIO_CUES_ERR_FAILED;
    } else if (format.sample_rate != kCuesSampleRate) {
        logError(player, "audio cues: info.sample_rate != AUDIO_CLIENT_SAMPLE_RATE err: %d", AUDIO_CUES_ERR_FAILED);
        result = AUDIO_CUES_ERR_FAILED;
    } else if (format.frames <= 0 || format.frames > UINT32_MAX) {
        // A cue without samples would never play; the reader has bounded the count by the file.
        logError(player, "audio cues: file->read_short err: %d", AUDIO_CUES_ERR_FAILED);
        result = AUDIO_CUES_ERR_FAILED;
    } else if (!(samples = static_cast<int16_t*>(malloc(static_cast<size_t>(format.frames) * sizeof(int16_t))))) {
        logError(player, "audio cues: no memory err: %d", AUDIO_CUES_ERR_NO_MEMORY);
        result = AUDIO_CUES_ERR_NO_MEMORY;
    } else {
        auto count = static_cast<uint32_t>(format.frames);
        uint32_t read = count;
        status = file->read(file, samples, &read);
        if (status != 0 || read != count) {
            logError(player, "audio cues: file->read_short err: %d", status != 0 ? status : AUDIO_CUES_ERR_FAILED);
            result = AUDIO_CUES_ERR_FAILED;
        } else {
            cue.samples = samples;
            cue.count = count;
            cue.channels = format.channels;
            cue.sample_rate = format.sample_rate;
            cue.position = 0;
            cue.state.store(AUDIO_CUE_STATE_LOADED, std::memory_order_seq_cst);
            samples = nullptr;
        }
    }
    free(samples);
    file->destroy(file); // closes the descriptor when it still is open
    return result;
}

int cuesLoadFile(audio_cues* player, int32_t id, const char* path)
{
    if (!player || !path)
        return AUDIO_CUES_ERR_FAILED;
    if (!validId(id)) {
        logError(player, "audio cues: n >= AUDIO_CUES_MAX_CUES id: %d", id);
        return AUDIO_CUES_ERR_BAD_ID;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        logError(player, "audio cues: open failed for %s", path);
        return AUDIO_CUES_ERR_OPEN;
    }
    return cuesLoadFd(player, id, fd);
}

int cuesLoad(audio_cues* player, int32_t id, const char* folder)
{
    if (!player)
        return AUDIO_CUES_ERR_FAILED;
    if (!validId(id)) {
        logError(player, "audio cues: n >= AUDIO_CUES_MAX_CUES id: %d", id);
        return AUDIO_CUES_ERR_BAD_ID;
    }
    int status = audio_cues_load_resource(player, id, kCueTable[id].file, folder);
    if (status != 0)
        logError(player, "audio cues: %s err: %d", kCueTable[id].file, status);
    return status;
}

int cuesPreload(audio_cues* player, const char* folder)
{
    if (!player)
        return AUDIO_CUES_ERR_FAILED;
    int result = AUDIO_CUES_OK;
    for (int32_t id = 0; id < AUDIO_CUES_MAX_CUES; ++id) {
        if (!kCueTable[id].preloaded)
            continue;
        int status = cuesLoad(player, id, folder);
        if (status != 0)
            result = status;
    }
    return result;
}

int cuesPlay(audio_cues* player, int32_t id, uint8_t loop, uint8_t retrigger)
{
    if (!player)
        return AUDIO_CUES_ERR_FAILED;
    if (!validId(id)) {
        logError(player, "audio cues: n >= AUDIO_CUES_MAX_CUES");
        return AUDIO_CUES_ERR_BAD_ID;
    }
    const int32_t wanted = AUDIO_CUE_STATE_PLAY + (loop ? 1 : 0) + (retrigger ? 2 : 0);
    std::atomic<int32_t>& state = player->cues[id].state;
    int32_t seen = state.load();
    do {
        if (seen == AUDIO_CUE_STATE_EMPTY) {
            logError(player, "audio cues: empty cue");
            return AUDIO_CUES_ERR_EMPTY;
        }
    } while (!state.compare_exchange_weak(seen, wanted));
    return AUDIO_CUES_OK;
}

int cuesStop(audio_cues* player, int32_t id)
{
    if (!player)
        return AUDIO_CUES_ERR_FAILED;
    if (!validId(id)) {
        logError(player, "audio cues: n >= AUDIO_CUES_MAX_CUES");
        return AUDIO_CUES_ERR_BAD_ID;
    }
    std::atomic<int32_t>& state = player->cues[id].state;
    int32_t seen = state.load();
    do {
        if (seen == AUDIO_CUE_STATE_EMPTY) {
            logError(player, "audio cues: empty cue");
            return AUDIO_CUES_ERR_EMPTY;
        }
        if (seen == AUDIO_CUE_STATE_LOADED)
            return AUDIO_CUES_OK;
    } while (!state.compare_exchange_weak(seen, AUDIO_CUE_STATE_STOP));
    return AUDIO_CUES_OK;
}

int cuesStopAll(audio_cues* player)
{
    if (!player)
        return AUDIO_CUES_ERR_FAILED;
    for (audio_cue& cue : player->cues) {
        int32_t seen = cue.state.load();
        while (seen != AUDIO_CUE_STATE_EMPTY && !cue.state.compare_exchange_weak(seen, AUDIO_CUE_STATE_LOADED)) { }
    }
    return AUDIO_CUES_OK;
}

int16_t saturate(int32_t value)
{
    return static_cast<int16_t>(value > INT16_MAX ? INT16_MAX : value < INT16_MIN ? INT16_MIN : value);
}

int cuesMix(audio_cues* player, int16_t* buffer, uint32_t n)
{
    if (!player || (!buffer && n > 0))
        return AUDIO_CUES_ERR_FAILED;
    for (audio_cue& cue : player->cues) {
        int32_t state = cue.state.load();
        if (state == AUDIO_CUE_STATE_EMPTY || !cue.samples || cue.count == 0)
            continue;
        if (state == AUDIO_CUE_STATE_STOP) {
            if (cue.state.compare_exchange_strong(state, AUDIO_CUE_STATE_LOADED))
                continue;
            // A new request came in; it is taken below.
        }
        if (state == AUDIO_CUE_STATE_PLAY || state == AUDIO_CUE_STATE_PLAY_FROM_START) {
            const int32_t request = state;
            if (cue.state.compare_exchange_strong(state, AUDIO_CUE_STATE_PLAYING)) {
                state = AUDIO_CUE_STATE_PLAYING;
                if (request == AUDIO_CUE_STATE_PLAY_FROM_START)
                    cue.position = 0;
            }
        } else if (state == AUDIO_CUE_STATE_LOOP || state == AUDIO_CUE_STATE_LOOP_FROM_START) {
            const int32_t request = state;
            if (cue.state.compare_exchange_strong(state, AUDIO_CUE_STATE_LOOPING)) {
                state = AUDIO_CUE_STATE_LOOPING;
                if (request == AUDIO_CUE_STATE_LOOP_FROM_START)
                    cue.position = 0;
            }
        }
        if (state != AUDIO_CUE_STATE_PLAYING && state != AUDIO_CUE_STATE_LOOPING)
            continue;
        uint32_t position = cue.position % cue.count;
        for (uint32_t i = 0; i < n; ++i) {
            buffer[i] = saturate(int32_t{buffer[i]} + cue.samples[position]);
            if (++position == cue.count) {
                position = 0;
                if (state == AUDIO_CUE_STATE_PLAYING) {
                    // The end of a single play; a request that came in meanwhile stays.
                    int32_t expected = AUDIO_CUE_STATE_PLAYING;
                    cue.state.compare_exchange_strong(expected, AUDIO_CUE_STATE_LOADED);
                    break;
                }
            }
        }
        cue.position = position;
    }
    return AUDIO_CUES_OK;
}

const int16_t* cuesGetSamples(audio_cues* player, int32_t id)
{
    if (!player || !validId(id) || player->cues[id].state.load() == AUDIO_CUE_STATE_EMPTY)
        return nullptr;
    return player->cues[id].samples;
}

void cuesDestroy(audio_cues* player)
{
    if (!player)
        return;
    for (audio_cue& cue : player->cues)
        free(cue.samples);
    if (player->owns_logger && player->logger)
        player->logger->destroy(player->logger);
    delete player;
}

// The handle's cue part.
} // namespace

int audio_cues_create(audio_cues** out, qlog_logger* logger)
{
    if (!out)
        return AUDIO_CUES_ERR_FAILED;
    *out = nullptr;
    auto* player = new (std::nothrow) audio_cues{};
    if (!player)
        return AUDIO_CUES_ERR_NO_MEMORY;
    if (!logger) {
        if (qlog_logger_create(&logger) != 0) {
            delete player;
            return AUDIO_CUES_ERR_FAILED;
        }
        player->owns_logger = true;
    }
    player->logger = logger;
    player->load_file = cuesLoadFile;
    player->load_fd = cuesLoadFd;
    player->preload = cuesPreload;
    player->load = cuesLoad;
    player->play = cuesPlay;
    player->stop = cuesStop;
    player->mix = cuesMix;
    player->stop_all = cuesStopAll;
    player->get_samples = cuesGetSamples;
    player->destroy = cuesDestroy;
    *out = player;
    return AUDIO_CUES_OK;
}

int audio_cues_load_file(audio_cues* player, int32_t id, const char* path)
{
    return cuesLoadFile(player, id, path);
}

int audio_cues_load_fd(audio_cues* player, int32_t id, int fd)
{
    return cuesLoadFd(player, id, fd);
}

int audio_cues_load_resource(audio_cues* player, int32_t id, const char* name, const char* folder)
{
    if (!player || !name)
        return AUDIO_CUES_ERR_FAILED;
    const std::string path = std::string(folder ? folder : audio_cues_resource_folder()) + "/" + name;
    if (path.size() > kMaxPath || !isFile(path))
        return AUDIO_CUES_ERR_NO_RESOURCE;
    return cuesLoadFile(player, id, path.c_str());
}

int audio_cues_preload(audio_cues* player, const char* folder)
{
    return cuesPreload(player, folder);
}

int audio_cues_load(audio_cues* player, int32_t id, const char* folder)
{
    return cuesLoad(player, id, folder);
}

int audio_cues_play(audio_cues* player, int32_t id, uint8_t loop, uint8_t retrigger)
{
    return cuesPlay(player, id, loop, retrigger);
}

int audio_cues_stop(audio_cues* player, int32_t id)
{
    return cuesStop(player, id);
}

int audio_cues_stop_all(audio_cues* player)
{
    return cuesStopAll(player);
}

int audio_cues_mix(audio_cues* player, int16_t* samples, uint32_t count)
{
    return cuesMix(player, samples, count);
}

const int16_t* audio_cues_get_samples(audio_cues* player, int32_t id)
{
    return cuesGetSamples(player, id);
}

void audio_cues_destroy(audio_cues* player)
{
    cuesDestroy(player);
}

const char* audio_cues_file_name(int32_t id)
{
    return validId(id) ? kCueTable[id].file : nullptr;
}

bool audio_cues_is_preloaded(int32_t id)
{
    return validId(id) && kCueTable[id].preloaded;
}

const char* audio_cues_resource_folder()
{
    // Looked up once: the installed layout beside the program, else the build's own folder.
    static const std::string folder = qsys_program_data_folder("sounds", kCueTable[0].file, KIVO_CUE_SOUNDS_DIR);
    return folder.c_str();
}
