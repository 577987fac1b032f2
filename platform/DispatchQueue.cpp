/*
 * Runs work either as events on the application object's thread or on a detached thread that
 * drains one queue in order. A serial queue object and its thread share only a SerialState,
 * guarded by its mutex: async() appends and wakes, runSerial() takes items out and runs them
 * unlocked. A waiting call runs its work directly when it is already on the right thread, and
 * otherwise blocks until the queued work signals back.
 */
#include "platform/DispatchQueue.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kivo {
namespace {

class MainQueue final : public DispatchQueue {
public:
    void async(std::function<void()> work) override
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) {
            KLOG_ERROR("main queue: no application is running; work dropped");
            return;
        }
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
    }

    bool isCurrent() const override
    {
        const QCoreApplication* app = QCoreApplication::instance();
        return app && QThread::currentThread() == app->thread();
    }

    bool acceptsWork() const override { return QCoreApplication::instance() != nullptr; }

protected:
    bool runAndWait(const std::function<void()>& work) override
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) {
            KLOG_ERROR("main queue: no application is running; work dropped");
            return false;
        }
        // A blocking queued call to the caller's own thread would wait for an event that this same
        // thread has to process, so the work runs directly here.
        if (QThread::currentThread() == app->thread()) {
            work();
            return true;
        }
        // The call event releases the waiter also when it is discarded unrun (application gone).
        bool ran = false;
        QMetaObject::invokeMethod(
            app,
            [&work, &ran] {
                work();
                ran = true;
            },
            Qt::BlockingQueuedConnection);
        if (!ran)
            KLOG_ERROR("main queue: the application ended before it ran waiting work");
        return ran;
    }
};

// What a serial queue's thread needs; shared so that the thread outlives the queue object.
struct SerialState {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> work;
    bool closing = false;
};

// Set once on a serial queue's thread to the state it serves and null on other threads, so
// isCurrent() needs only an address comparison and no lock.
thread_local const SerialState* currentSerial = nullptr;

void runSerial(const std::shared_ptr<SerialState>& state)
{
    currentSerial = state.get();
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&] { return state->closing || !state->work.empty(); });
        // The wait ends without work only when `closing` is set, so items queued before the queue
        // object went away still run before the thread ends.
        if (state->work.empty())
            return;
        std::function<void()> item = std::move(state->work.front());
        state->work.pop_front();
        lock.unlock();
        item();
        item = nullptr; // its captures go before the next item runs, outside the lock
        lock.lock();
    }
}

class SerialQueue final : public DispatchQueue {
public:
    SerialQueue()
    {
        std::thread([state = m_state] { runSerial(state); }).detach();
    }

    ~SerialQueue() override
    {
        // Nothing is joined: the last reference may be dropped by an item running on the queue's
        // own thread, which could not wait for itself. The thread's reference to the state keeps
        // it alive until runSerial() returns.
        std::lock_guard lock(m_state->mutex);
        m_state->closing = true;
        m_state->wake.notify_one();
    }

    void async(std::function<void()> work) override
    {
        std::lock_guard lock(m_state->mutex);
        m_state->work.push_back(std::move(work));
        m_state->wake.notify_one();
    }

    bool isCurrent() const override { return currentSerial == m_state.get(); }

protected:
    bool runAndWait(const std::function<void()>& work) override
    {
        if (isCurrent()) {
            work();
            return true;
        }
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        async([&] {
            work();
            // Notified with the lock held, so the waiter cannot return and destroy these stack
            // variables while notify_one() is still using them.
            std::lock_guard lock(mutex);
            done = true;
            finished.notify_one();
        });
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return done; });
        return true;
    }

private:
    std::shared_ptr<SerialState> m_state = std::make_shared<SerialState>();
};

} // namespace

std::shared_ptr<DispatchQueue> DispatchQueue::main()
{
    // Never destroyed: work may still be queued on it while the process exits.
    static const auto* queue = new std::shared_ptr<DispatchQueue>(std::make_shared<MainQueue>());
    return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::createSerial()
{
    return std::make_shared<SerialQueue>();
}

} // namespace kivo
