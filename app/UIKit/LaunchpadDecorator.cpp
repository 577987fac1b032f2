/*
 * Assembles launchpad sheets from a content pane, a title and a row of buttons, and runs alerts
 * whose buttons carry completions. For a sheet, the window gets its content and size first,
 * because the title and button frames are computed from them; addButton() creates the footer when
 * the window has no buttons yet. For an alert, alertWindow() keeps a copy of the button list until
 * the alert ends, and alertDidEnd() maps the return code back to an entry. An entry that confirms
 * may open a second alert through activeCallConfirmationAlertForWindow(), which uses the same
 * path.
 */
#include "app/UIKit/LaunchpadDecorator.h"

#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/KivoButton.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/KivoLaunchpadWindow.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Categories/CommonStrings.h"
#include "common/Models/Calls/Call.h"
#include "common/Utilities/Alert.h"
#include "platform/Log.h"

#include <QLabel>
#include <QPushButton>
#include <QStringList>

namespace kivo {
namespace {

constexpr int kMargin = 18;
constexpr int kTitleHeight = 20;
constexpr int kButtonHeight = 25;
constexpr int kDefaultButtonWidth = 100;
constexpr int kMaximumButtons = 3;
// Dynamic property that marks the Cancel button, so addButton() can leave it out when it lines up
// the extra buttons from the left.
constexpr const char* kCancelButtonProperty = "kivoLaunchpadCancel";
constexpr const char* kLeaveOngoingCallMessage =
    "You are currently participating in an ongoing call, are you sure you want to leave it?";

// A frame given from the bottom left of the window's content, in the content's own coordinates.
QRect fromBottomLeft(const KivoLaunchpadWindow* window, int x, int y, int width, int height)
{
    // Qt measures y downwards from the top, so the frame is flipped using the window's current
    // height: in a window 320 high, a button 25 high at 18 from the bottom gets y = 320 - 18 - 25
    // = 277. Frames are not updated on a later resize.
    return QRect(x, window->height() - y - height, width, height);
}

bool callInProgress()
{
    // An active call that is not in progress counts as no call, so nothing is asked for it.
    const std::shared_ptr<Call> call = Call::activeCall();
    return call && call->inProgress();
}

QString describe(const KivoAlert* alert, const QList<LaunchpadDecorator::AlertButton>& buttons)
{
    QStringList titles;
    for (const LaunchpadDecorator::AlertButton& button : buttons)
        titles.append(QLatin1Char('"') + button.title + QLatin1Char('"'));
    // The two-argument arg() replaces both markers in one pass, so a "%2" inside the message text
    // is left alone.
    return QStringLiteral("KivoAlert \"%1\" (%2)").arg(alert ? alert->messageText() : QString(), titles.join(", "));
}

} // namespace

LaunchpadDecorator::AlertButton::AlertButton(QString title, std::function<void()> completion)
    : title(std::move(title)), completion(std::move(completion))
{
}

// Only this form sets confirmsActiveCall, which is what makes alertDidEnd() look for a call in
// progress before it runs the completion.
LaunchpadDecorator::AlertButton::AlertButton(QString title, QString confirmingButtonTitle,
                                             std::function<void()> completion)
    : title(std::move(title)), confirmingButtonTitle(std::move(confirmingButtonTitle)), confirmsActiveCall(true),
      completion(std::move(completion))
{
}

KivoLaunchpadWindow* LaunchpadDecorator::sheetWithContent(QWidget* content, const QString& title, bool addCancelButton)
{
    auto* window = new KivoLaunchpadWindow;
    window->setContentController(content);
    const QSize size = content ? content->size() : QSize();
    const int footer = addCancelButton ? kFooterHeight : 0;
    // Has to come before any fromBottomLeft() call, which reads the height. A pane of 400 by 200
    // with a footer gives 436 by 320: the pane then takes y 65 to 265 and the title y 45 to 65.
    window->setFrameSize(QSize(size.width() + 2 * kMargin, size.height() + 29 + footer + 2 * kMargin));
    if (content) {
        // setParent() hides the widget, so show() has to come after it.
        content->setParent(window->contentView());
        content->setGeometry(fromBottomLeft(window, kMargin, footer, size.width(), size.height()));
        content->show();
    }
    configureTitleForWindow(window, title, addCancelButton);
    if (addCancelButton) {
        const QRect frame = fromBottomLeft(window, window->width() - 136, kMargin, 100, kButtonHeight);
        QPointer<KivoLaunchpadWindow> sheet(window);
        auto* cancel = new KivoButton(applicationString("Cancel"), frame, [sheet] {
            if (sheet)
                WindowSheets::endSheet(sheet, ModalResponseCancel);
        });
        setCancelButtonAutomationIdentifier(cancel);
        cancel->setProperty(kCancelButtonProperty, true);
        cancel->setParent(window->contentView());
        cancel->show();
        window->appendButton(cancel);
    }
    return window;
}

KivoLaunchpadWindow* LaunchpadDecorator::sheetWithContent(QWidget* content, const QString& title)
{
    return sheetWithContent(content, title, true);
}

KivoLaunchpadWindow* LaunchpadDecorator::sheetWithContent(QWidget* content, const QString& title, bool addCancelButton,
                                                          const QList<ButtonDescription>& otherButtons)
{
    KivoLaunchpadWindow* window = sheetWithContent(content, title, addCancelButton);
    // Buttons are placed left to right in list order; those past the limit in addButton() are
    // dropped.
    for (const ButtonDescription& button : otherButtons)
        addButton(button.title, button.completion, float(button.width), window, button.automationIdentifier);
    return window;
}

KivoLaunchpadWindow* LaunchpadDecorator::configureTitleForWindow(KivoLaunchpadWindow* window, const QString& title,
                                                                 bool addCancelButton)
{
    if (!window)
        return window;
    // The old label is hidden at once because deleteLater() removes it only when control returns
    // to the event loop, and until then both titles would show.
    if (QLabel* old = window->titleView()) {
        old->hide();
        old->deleteLater();
    }
    // The title takes its width and height offset from the content controller, so that has to be
    // set on the window before this call.
    const QWidget* content = window->contentController();
    const QSize size = content ? content->size() : QSize();
    const int footer = addCancelButton ? kFooterHeight : 0;
    auto* field = new QLabel(title, window->contentView());
    field->setTextFormat(Qt::PlainText);
    field->setFont(KivoFonts::boldSystemFont(15));
    field->setAutoFillBackground(false);
    field->setTextInteractionFlags(Qt::NoTextInteraction);
    field->setGeometry(fromBottomLeft(window, kMargin, footer + size.height(), size.width(), kTitleHeight));
    field->show();
    window->setTitleView(field);
    return window;
}

void LaunchpadDecorator::addButton(const QString& title, std::function<void()> completion, float width,
                                   KivoLaunchpadWindow* window, const QString& automationIdentifier)
{
    if (!window)
        return;
    const QList<KivoButton*> buttons = window->buttonArray();
    const qsizetype count = buttons.size();
    // A further button is dropped silently, and its completion never runs.
    if (count >= kMaximumButtons)
        return;
    // A window without buttons was built without a footer, so room is made first. This must come
    // before the frame below is computed, since it changes the window's height.
    if (count == 0)
        addFooter(window);
    const int buttonWidth = width > 0 ? int(width) : kDefaultButtonWidth;
    // The first extra button sits at 36, each further one 2 points right of the one before.
    int x = 2 * kMargin;
    // Cancel sits at the right and takes no part in this row. With one extra button 100 wide
    // already there, the next starts at 36 + 100 + 2 = 138.
    for (const KivoButton* other : buttons)
        if (!other->property(kCancelButtonProperty).toBool())
            x += other->width() + 2;
    QPointer<KivoLaunchpadWindow> sheet(window);
    auto* button = new KivoButton(title, fromBottomLeft(window, x, kMargin, buttonWidth, kButtonHeight),
                                  [sheet, completion = std::move(completion)] {
                                      if (completion)
                                          completion();
                                      // The completion ends the sheet; what is left is emptied.
                                      if (sheet)
                                          sheet->setContentView(nullptr);
                                  });
    if (!automationIdentifier.isEmpty())
        setAutomationIdentifier(button, automationIdentifier);
    button->setParent(window->contentView());
    button->show();
    window->appendButton(button);
}

void LaunchpadDecorator::addFooter(KivoLaunchpadWindow* window)
{
    if (!window)
        return;
    // The added height equals the footer offset, so the pane's top does not move: a pane 200 high
    // sits at 265 - 200 = 65 before and at 320 - 55 - 200 = 65 after. Each call grows the window
    // again, so it is meant for a window that has no footer yet.
    window->setFrameSize(QSize(window->width(), window->height() + kFooterHeight));
    configureTitleForWindow(window, window->titleView() ? window->titleView()->text() : QString(), true);
}

KivoAlert* LaunchpadDecorator::alertWindow(QWidget* window, const QString& title, const QString& message,
                                           const QList<AlertButton>& buttons)
{
    auto* alert = new KivoAlert;
    alert->setMessageText(title);
    // A null message leaves the informative text unset, while an empty but non-null one is still
    // passed on.
    if (!message.isNull())
        alert->setInformativeText(message);
    for (const AlertButton& entry : buttons) {
        QPushButton* button = alert->addButtonWithTitle(entry.title);
        // Cancel is recognised by its translated title, and the Escape key is bound to it.
        if (entry.title == applicationString("Cancel")) {
            KivoAlert::setKeyEquivalent(button, QStringLiteral("\033"));
            setCancelButtonAutomationIdentifier(button);
        } else {
            setAutomationIdentifier(button, QStringLiteral("button_startNewCall_startNewCallSheet"));
        }
    }
    // The list is copied so that the completions outlive the caller's arguments; the window is
    // held weakly and may be gone by the time the alert ends.
    AlertContext context{window, buttons};
    QPointer<KivoAlert> guard(alert);
    alert->beginSheetModalForWindow(window, [guard, context](int returnCode) {
        // The completion runs before the alert is released, and the guard is tested again
        // afterwards because the completion may have deleted the alert. Callers should not keep
        // the returned pointer past the end of the alert.
        alertDidEnd(guard, returnCode, context);
        if (guard)
            guard->deleteLater();
    });
    return alert;
}

void LaunchpadDecorator::alertDidEnd(KivoAlert* alert, int returnCode, const AlertContext& context)
{
    // Hidden first, so that a completion or a second alert does not appear while this one is still
    // on screen.
    if (alert)
        alert->hide();
    // Relies on the buttons having been added in list order: the code after AlertFirstButtonReturn
    // gives index 1, the second entry. A code outside the list is logged and runs no completion.
    const qsizetype index = qsizetype(returnCode) - AlertFirstButtonReturn;
    if (index < 0 || index >= context.buttons.size()) {
        KLOG_ERROR("button processing error: returned %ld for alert %s", long(returnCode),
                   describe(alert, context.buttons).toUtf8().constData());
        return;
    }
    const AlertButton& entry = context.buttons.at(index);
    if (!entry.confirmsActiveCall) {
        if (entry.completion)
            entry.completion();
        return;
    }
    // The call is checked when the button is pressed, not when the alert opened, so a call that
    // ended in between is not asked about.
    if (callInProgress())
        activeCallConfirmationAlertForWindow(context.window, applicationString(kLeaveOngoingCallMessage),
                                             entry.confirmingButtonTitle, entry.completion);
    else if (entry.completion)
        entry.completion();
}

KivoAlert* LaunchpadDecorator::activeCallConfirmationAlertForWindow(QWidget* window, const QString& message,
                                                                    const QString& buttonTitle,
                                                                    std::function<void()> completion)
{
    // Both entries use the two-argument form, so they do not ask again and the chain ends here.
    // Cancel has an empty completion, so choosing it leaves the call alone.
    return alertWindow(
        window, applicationString("Leave Ongoing Call?"), message,
        {AlertButton(buttonTitle, std::move(completion)), AlertButton(applicationString("Cancel"), [] {})});
}

void LaunchpadDecorator::confirmIfCallActive(QWidget* window, const QString& buttonTitle,
                                             std::function<void()> completion)
{
    // With a call in progress this returns at once, and the completion runs later, only if the
    // confirming button is chosen.
    if (callInProgress())
        activeCallConfirmationAlertForWindow(window, applicationString(kLeaveOngoingCallMessage), buttonTitle,
                                             std::move(completion));
    else if (completion)
        completion();
}

} // namespace kivo
