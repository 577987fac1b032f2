/*
 * Keeps the process-wide capture state and announces its changes. showKivoWindows(bool) queues a
 * check of the current value and posts a notification if the request changes it.
 * makeWindowHidden() and makeWindowVisible() act on one window's follower and leave the shared
 * value alone.
 */
#include "app/UIKit/KivoAppearanceUtility.h"

#include "app/UIKit/WindowCaptureVisibility.h"
#include "platform/NotificationCenter.h"

#include <QWidget>

namespace kivo {

KivoAppearanceUtility::KivoAppearanceUtility() : m_showingQueue(DispatchQueue::createSerial()) { }

KivoAppearanceUtility& KivoAppearanceUtility::sharedInstance()
{
    static KivoAppearanceUtility* instance = new KivoAppearanceUtility; // lives as long as the process
    return *instance;
}

void KivoAppearanceUtility::showKivoWindows()
{
    showKivoWindows(true);
}

void KivoAppearanceUtility::hideKivoWindows()
{
    showKivoWindows(false);
}

void KivoAppearanceUtility::showKivoWindows(bool show)
{
    KivoAppearanceUtility& utility = sharedInstance();
    // Test and store run together on the serial queue: of two shows in a row the first moves 0 to
    // 1 and posts, the second finds 1 and posts nothing.
    utility.m_showingQueue->async([&utility, show] {
        const char* name = nullptr;
        if (show && utility.m_windowSharingType.load() == 0) {
            // Stored before the post, so an observer can already read the new value from
            // windowSharingType().
            utility.m_windowSharingType.store(1);
            name = kRevealAllWindows;
        } else if (!show && utility.m_windowSharingType.load() != 0) {
            utility.m_windowSharingType.store(0);
            name = kHideAllWindows;
        }
        if (name)
            NotificationCenter::defaultCenter().postNotificationName(QString::fromLatin1(name));
    });
}

void KivoAppearanceUtility::makeWindowHidden(QWidget* window)
{
    if (window)
        if (WindowCaptureVisibility* follower = WindowCaptureVisibility::of(window->window()))
            follower->setSharingType(0);
}

void KivoAppearanceUtility::makeWindowVisible(QWidget* window)
{
    if (window)
        if (WindowCaptureVisibility* follower = WindowCaptureVisibility::of(window->window()))
            follower->setSharingType(1);
}

} // namespace kivo
