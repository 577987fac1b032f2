/*
 * Feeds a vqe2 chain one frame at a time and wraps it in the closures of a Chain. The chain hands
 * its samples back through a callback that writes into the caller's buffer, so that buffer must
 * last as long as the process call. The closures share one run, so convergence and delay reflect
 * the frames processed so far.
 */
#include "bench/snd_chain/vqe2_chain.h"

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/vqe/vqe2.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace snd_chain {

namespace {

// The chain with a logger that drops its lines (they are still formatted, as in a call) and
// device gain setters that take every gain.
class Vqe2Run {
public:
    explicit Vqe2Run(int trueDelayMs) : m_delaySeconds(trueDelayMs / 1000.0)
    {
        qlog_logger_create(&m_logger);
        if (m_logger)
            m_logger->set_callback(
                m_logger, [](int, const char*, void*) {}, nullptr);
        vqe2_create(&m_chain, m_logger, deliver, this, takeGain, takeGain, nullptr, nullptr, nullptr, nullptr, nullptr,
                    0, 0);
    }
    ~Vqe2Run()
    {
        // The chain was given the logger at creation, so it goes first.
        if (m_chain)
            m_chain->destroy(m_chain);
        if (m_logger)
            m_logger->destroy(m_logger);
    }
    // The chain holds this object's address as its callback's user pointer; a copy would also
    // destroy both handles twice.
    Vqe2Run(const Vqe2Run&) = delete;
    Vqe2Run& operator=(const Vqe2Run&) = delete;

    void process(const int16_t* far, const int16_t* near, int16_t* out)
    {
        m_out = out;
        m_delivered = 0;
        if (m_chain) {
            // With a true delay of 50 ms the first far frame is stamped 100.05 and the near one
            // 100.00.
            m_chain->write_output(m_chain, far, kFrame, m_time + m_delaySeconds);
            m_chain->write_input(m_chain, near, kFrame, m_time);
            m_chain->process(m_chain);
        }
        // A frame the chain holds back (while it aligns) is silence here.
        std::fill(out + m_delivered, out + kFrame, int16_t{0});
        m_time += 0.01;
    }
    bool converged() const { return m_chain && m_chain->echo_mode == VQE2_EC_ON; }
    int32_t delay() const { return m_chain ? m_chain->get_delay(m_chain) : 0; }

private:
    static void deliver(const int16_t* samples, uint32_t count, void* user, double)
    {
        auto* self = static_cast<Vqe2Run*>(user);
        // Samples beyond one frame are dropped, which keeps m_delivered at or below kFrame and the
        // unsigned subtraction from wrapping.
        const uint32_t fits = std::min<uint32_t>(count, kFrame - self->m_delivered);
        memcpy(self->m_out + self->m_delivered, samples, fits * sizeof(int16_t));
        self->m_delivered += fits;
    }
    static int takeGain(void*, float) { return 0; }

    qlog_logger* m_logger = nullptr;
    vqe2* m_chain = nullptr;
    double m_delaySeconds;
    double m_time = 100.0;
    int16_t* m_out = nullptr;
    uint32_t m_delivered = 0;
};

} // namespace

Chain makeVqe2Chain(int trueDelayMs)
{
    auto run = std::make_shared<Vqe2Run>(trueDelayMs);
    Chain chain;
    chain.process = [run](const int16_t* far, const int16_t* near, int16_t* out) { run->process(far, near, out); };
    chain.converged = [run] { return run->converged(); };
    // Positive when the chain assumes too much: 60 in use against 50 gives 10.
    chain.delayErrorMs = [run](int trueDelay) -> std::optional<double> { return run->delay() - trueDelay; };
    return chain;
}

} // namespace snd_chain
