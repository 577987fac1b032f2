#pragma once

// The process-wide capture visibility of the application's windows: hidden from screen capture
// (0, the state at start) or visible to it (1). Changes run in order on one serial queue
// ("com.kivo.osx.KivoAppearanceUtility.showingQueue"): a show while hidden moves to visible and
// posts "kRevealAllWindows", a hide while visible moves to hidden and posts "kHideAllWindows" (on the
// default notification centre, no object, from that queue); a request for the current state posts
// nothing. The windows follow these notifications (WindowCaptureVisibility). The meeting window
// shows the windows while a remote participant controls this machine and hides them after.
//
// Threads: showKivoWindows from any thread; windowSharingType from any thread (read without a
// lock); makeWindowHidden / makeWindowVisible on the main thread.

#include "platform/DispatchQueue.h"

#include <QtGlobal>

#include <atomic>
#include <memory>

class QWidget;

namespace kivo {

class KivoAppearanceUtility {
public:
    static constexpr const char* kRevealAllWindows = "kRevealAllWindows";
    static constexpr const char* kHideAllWindows = "kHideAllWindows";

    static KivoAppearanceUtility& sharedInstance();

    static void showKivoWindows();
    static void hideKivoWindows();
    static void showKivoWindows(bool show);

    // The sharing type of `window`'s top-level window (an alert's own window for an alert): 0 or 1.
    static void makeWindowHidden(QWidget* window);
    static void makeWindowVisible(QWidget* window);

    quint64 windowSharingType() const { return m_windowSharingType.load(); }
    // The queue every change runs on (tests wait on it with sync()).
    const std::shared_ptr<DispatchQueue>& showingQueue() const { return m_showingQueue; }

private:
    KivoAppearanceUtility();

    std::shared_ptr<DispatchQueue> m_showingQueue;
    std::atomic<quint64> m_windowSharingType{0};
};

} // namespace kivo
