/*
 * Plays a test sound through the device layer while recording three streams, then saves them. The
 * recorder is a table of functions the layer calls, backed by a cue player, a stream dump and a
 * logger of its own. Setup builds the client, the device layer, the recorder and the two
 * directions in that order, marking each direction's progress in flags; run blocks for the sound's
 * length, and destroy undoes whatever the flags and pointers show. Destroy must follow setup even
 * when setup fails, since setup leaves most of its work in place then.
 */
#include "media/audio_client/engine/snd_diagnostic.h"

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/device/snd.h"
#include "media/audio_client/device/snd_recorder.h"
#include "media/audio_client/engine/audio_client.h"
#include "media/audio_client/engine/audio_client_parts.h"
#include "media/audio_client/stream/audio_cues.h"
#include "media/audio_client/vqe/vqe2.h"
#include "media/audio_client/vqe/vqe_stream_dump.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <thread>

namespace {

// Samples per second of the test sound and the recorded streams; it converts between sample counts
// and seconds.
constexpr uint32_t kDiagnosticRate = 16000;
constexpr const char* kFolder = "./diagnostic";
// The position is the stream index in the dump and also the kind passed to recordSamples, so the
// order must match the layer's record kinds.
constexpr const char* kStreamNames[] = {"farend", "nearend", "ec"}; // by record kind
constexpr uint32_t kStreams = 3;

// Allocated zeroed, so a part that is not made yet is null and finishRecorder can take down a
// half-built recorder.
struct diagnostic_recorder {
    snd_recorder ops; // first: the layer sees only this
    vqe_stream_dump* dump;
    audio_cues* cues;
    qlog_logger* logger;
};

// The cast holds only while ops is the first member, where its address is that of the whole
// struct.
diagnostic_recorder* recorderOf(snd_recorder* self)
{
    return reinterpret_cast<diagnostic_recorder*>(self);
}

int recordSamples(snd_recorder* self, int32_t kind, const int16_t* samples, uint32_t count)
{
    diagnostic_recorder* r = recorderOf(self);
    // The negative test comes before the cast, which would otherwise turn -1 into a huge index.
    if (kind < 0 || static_cast<uint32_t>(kind) >= kStreams || !r->dump)
        return 1;
    return r->dump->write(r->dump, static_cast<uint32_t>(kind), samples, count);
}

int mixSpeaker(snd_recorder* self, int16_t* samples, uint32_t count)
{
    return audio_cues_mix(recorderOf(self)->cues, samples, count);
}

int startSound(snd_recorder* self, int loop)
{
    return audio_cues_play(recorderOf(self)->cues, AUDIO_CUE_DIAGNOSTIC, loop ? 1 : 0, 0);
}

uint32_t soundLength(snd_recorder* self)
{
    const audio_cues* cues = recorderOf(self)->cues;
    return cues ? cues->cues[AUDIO_CUE_DIAGNOSTIC].count : 0;
}

// Ends a complete recorder and also one whose creation stopped halfway. Each stream is closed
// before its path is asked for and logged, and the logger goes last because the steps before it
// may still use it.
void finishRecorder(snd_recorder* self)
{
    diagnostic_recorder* r = recorderOf(self);
    if (!r)
        return;
    if (r->cues)
        audio_cues_stop_all(r->cues);
    if (r->dump) {
        for (uint32_t i = 0; i < kStreams; ++i) {
            r->dump->close(r->dump, i);
            char path[VQE_STREAM_DUMP_MAX_PATH + 1];
            if (r->dump->get_path(r->dump, i, path, sizeof(path)) == 0)
                r->logger->info(r->logger, "snd_diagnostic: audio diagnostic saved to %s", path);
        }
        r->dump->destroy(r->dump);
    }
    audio_cues_destroy(r->cues);
    if (r->logger)
        r->logger->destroy(r->logger);
    free(r);
}

// The folder for the owner only, or the one that is there.
bool makeFolder(const char* folder)
{
    if (mkdir(folder, 0700) == 0)
        return true;
    struct stat st { };
    // errno is tested before stat can change it. A plain file of that name also gives EEXIST, so
    // the type is checked too.
    return errno == EEXIST && stat(folder, &st) == 0 && S_ISDIR(st.st_mode);
}

// The user pointer is the recorder that setup registers with this callback, so it must be
// unregistered before the recorder finishes.
void metricsLine(const vqe2_metrics* metrics, void* user)
{
    vqe2_log_metrics(recorderOf(static_cast<snd_recorder*>(user))->logger, metrics);
}

// The speaker plays silence (the recorder adds the test sound); the microphone takes everything.
int fillSilence(int16_t* samples, uint32_t count, void*, snd_handle*, double)
{
    // The count is in samples of two bytes, so 160 samples clear 320 bytes. A call without a
    // buffer still succeeds.
    if (samples)
        memset(samples, 0, static_cast<size_t>(count) * sizeof(int16_t));
    return 0;
}

int acceptSamples(int16_t*, uint32_t, void*, snd_handle*, double)
{
    return 0;
}

void sleepFor(double seconds, void*)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

} // namespace

// Before the logger exists a failure only frees the struct; after that each failure goes through
// failed, which logs, finishes the recorder and returns 1. The output stays null unless everything
// worked.
int snd_diagnostic_recorder_create(snd_recorder** out, const char* path, const char* folder)
{
    if (!out)
        return 1;
    *out = nullptr;
    auto* r = static_cast<diagnostic_recorder*>(calloc(1, sizeof(diagnostic_recorder)));
    if (!r)
        return 3;
    // The order follows the members of snd_recorder: record, mix, start, length, finish.
    r->ops = {recordSamples, mixSpeaker, startSound, soundLength, finishRecorder};
    if (qlog_logger_create(&r->logger) != 0) {
        free(r);
        return 3;
    }
    snd_recorder* self = &r->ops;
    const auto failed = [&](const char* what) {
        // Logged first, because finishRecorder destroys this logger.
        r->logger->error(r->logger, "snd_diagnostic: %s", what);
        finishRecorder(self);
        return 1;
    };
    if (audio_cues_create(&r->cues, r->logger) != 0)
        return failed("failed to create cue player");
    if (!path || audio_cues_load_file(r->cues, AUDIO_CUE_DIAGNOSTIC, path) != 0)
        return failed("failed to load the test sound");
    // The test sound plus the second after it, and a second of slack for the stop.
    const uint32_t capacity = soundLength(self) + 2 * kDiagnosticRate;
    // The capacity is in samples: a test sound of 3 seconds is 48000, and two more seconds make it
    // 80000.
    if (vqe_stream_dump_create(&r->dump) != 0 || r->dump->init(r->logger, r->dump, capacity, kStreams) != 0)
        return failed("failed to create stream dump");
    // This flag and the names are set before the streams are opened below, so they apply from the
    // start.
    r->dump->owner_only = 1;
    for (uint32_t i = 0; i < kStreams; ++i)
        if (r->dump->set_name(r->dump, i, kStreamNames[i]) != 0)
            return failed("failed to name stream");
    if (!folder || !makeFolder(folder))
        return failed("failed to create the diagnostic folder");
    for (uint32_t i = 0; i < kStreams; ++i)
        if (r->dump->open(r->dump, i, folder, 1) != 0)
            return failed("failed to open stream file");
    *out = self;
    return 0;
}

// Copies the path, so the caller's string may go, but keeps only the pointer to the parts, which
// must outlive the context. Zeroed memory leaves the flags clear, so destroy is correct even when
// setup was never called.
snd_diagnostic* snd_diagnostic_create_with(const char* path, uint8_t use_vqe, const audio_client_parts* parts)
{
    if (!path)
        return nullptr;
    auto* context = static_cast<snd_diagnostic*>(calloc(1, sizeof(snd_diagnostic)));
    if (!context)
        return nullptr;
    context->path = strdup(path);
    if (!context->path) {
        free(context);
        return nullptr;
    }
    context->use_vqe = use_vqe;
    context->parts = parts ? parts : audio_client_default_parts();
    context->run_loop = sleepFor;
    return context;
}

snd_diagnostic* snd_diagnostic_create(const char* path, uint8_t use_vqe)
{
    return snd_diagnostic_create_with(path, use_vqe, nullptr);
}

void snd_diagnostic_set_run_loop(snd_diagnostic* context, snd_diagnostic_run_loop loop, void* user)
{
    if (!context)
        return;
    // Going back to the default also drops the user pointer, which belonged to the caller's loop.
    context->run_loop = loop ? loop : sleepFor;
    context->run_loop_user = loop ? user : nullptr;
}

int snd_diagnostic_setup(snd_diagnostic* context)
{
    if (!context)
        return 1;
    if (audio_client_create_with(&context->client, nullptr, nullptr, context->parts) != 0)
        return 1;
    qlog_logger* log = audio_client_get_logger(context->client);
    const snd_interface* api = audio_client_get_snd_interface(context->client);
    if (!api) {
        log->error(log, "snd_diagnostic: no device layer");
        return 1;
    }
    snd_s* snd = api->alloc();
    if (!snd)
        return 3;
    if (api->init(snd, context->client, SND_ROUTE_DEFAULT, log, nullptr) != 0) {
        log->error(log, "snd_diagnostic: failed to initialize the device layer");
        // The context does not hold the layer yet, so it is destroyed here; once stored below, it
        // is left to snd_diagnostic_destroy.
        api->destroy(snd);
        return 1;
    }
    context->snd = snd;
    if (api->set_param(snd, SND_PARAM_USE_VQE, context->use_vqe) != 0)
        return 1;

    const int status = snd_diagnostic_recorder_create(&context->recorder, context->path, kFolder);
    if (status != 0)
        return status;
    // The recorder is attached and the sound started, without looping, before either direction is
    // opened, so the first buffers already reach the recorder.
    api->set_diagnostic(snd, context->recorder);
    api->set_metrics_callback(snd, metricsLine, context->recorder);
    context->recorder->start(context->recorder, 0);

    if (api->spk_open(&context->spk, context->client, nullptr, fillSilence, context) != 0)
        return 1;
    // Each flag is set only after its step has succeeded, so destroy stops or closes exactly what
    // was started or opened.
    context->spk_opened = 1;
    if (api->mic_open(&context->mic, context->client, nullptr, acceptSamples, context) != 0)
        return 1;
    context->mic_opened = 1;
    if (api->spk_start(context->spk) != 0)
        return 1;
    context->spk_started = 1;
    if (api->mic_start(context->mic) != 0)
        return 1;
    context->mic_started = 1;
    return 0;
}

void snd_diagnostic_run(snd_diagnostic* context)
{
    if (!context)
        return;
    const uint32_t length = context->recorder ? context->recorder->length(context->recorder) : 0;
    // The cast keeps fractions of a second: 40000 samples give 2.5 seconds, and the extra second
    // makes 3.5. Without a recorder the length is 0 and the loop runs for one second.
    context->run_loop(static_cast<double>(length) / kDiagnosticRate + 1.0, context->run_loop_user);
    context->finished = 1;
}

int snd_diagnostic_run_once(const char* path)
{
    snd_diagnostic* context = snd_diagnostic_create(path, 0);
    if (!context)
        return 3;
    const int status = snd_diagnostic_setup(context);
    if (status == 0)
        snd_diagnostic_run(context);
    // Also reached after a failed setup, to release what it had made by then.
    snd_diagnostic_destroy(context);
    return status;
}

void snd_diagnostic_destroy(snd_diagnostic* context)
{
    if (!context)
        return;
    // The client is null when setup never ran, and without it there is no interface to undo
    // anything through.
    const snd_interface* api = context->client ? audio_client_get_snd_interface(context->client) : nullptr;
    if (api) {
        // Both directions stop before either closes, the microphone ahead of the speaker, in the
        // reverse of the order they were started.
        if (context->mic_started)
            api->mic_stop(context->mic);
        if (context->spk_started)
            api->spk_stop(context->spk);
        if (context->mic_opened)
            api->mic_close(context->mic);
        if (context->spk_opened)
            api->spk_close(context->spk);
        // The layer no longer runs; it must not keep the recorder that finishes now.
        if (context->snd) {
            api->set_diagnostic(context->snd, nullptr);
            api->set_metrics_callback(context->snd, nullptr, nullptr);
        }
    }
    // This saves the files and frees the recorder, so it must come after the layer has let go of
    // it.
    if (context->recorder)
        context->recorder->finish(context->recorder);
    // The layer goes before the client, because it was initialized with that client and its
    // logger.
    if (api && context->snd)
        api->destroy(context->snd);
    audio_client_destroy(context->client);
    free(context->path);
    free(context);
}
