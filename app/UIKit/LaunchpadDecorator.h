#pragma once

// Builds the launchpad sheets and the button-list alerts, so that every one has the same frame,
// title, footer and buttons. A launchpad sheet wraps a content pane in a KivoLaunchpadWindow with
// a bold title above it and a footer of buttons below; the caller owns the window and begins it
// as a sheet of its own window. Frames are laid out as in the design, measured from the bottom
// left of the window (F is the footer's height, 55 with a footer, else 0; w and h the pane's size):
// window w + 36 by h + 65 + F, pane at (18, F), title (18, F + h, w, 20), Cancel
// (width - 136, 18, 100, 25), extra buttons from x = 36 at y = 18, 2 apart, 100 wide unless a
// width above 0 is given. A sheet holds at most three buttons (Cancel and two extra buttons). A
// footer added later grows the window at the bottom, so the pane keeps its place under the title
// and the buttons go below it.
//
// A button-list alert is a KivoAlert sheet whose buttons each run a completion once the alert
// ends; an entry with a confirming title asks "Leave Ongoing Call?" first while a call is in
// progress. Alerts delete themselves once ended. Main thread only.

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

namespace kivo {

class KivoAlert;
class KivoLaunchpadWindow;

class LaunchpadDecorator {
public:
    static constexpr int kFooterHeight = 55;

    // One extra button of a sheet.
    struct ButtonDescription {
        QString title;
        std::function<void()> completion;
        double width = 0; // 0 or less: 100
        QString automationIdentifier;
    };

    // One button of a button-list alert: a title and a completion, or a title, the title of the
    // button that confirms leaving an ongoing call, and a completion.
    struct AlertButton {
        AlertButton(QString title, std::function<void()> completion);
        AlertButton(QString title, QString confirmingButtonTitle, std::function<void()> completion);

        QString title;
        QString confirmingButtonTitle;
        bool confirmsActiveCall = false;
        std::function<void()> completion;
    };

    // What an alert keeps from its start until it ends.
    struct AlertContext {
        QPointer<QWidget> window;
        QList<AlertButton> buttons;
    };

    static KivoLaunchpadWindow* sheetWithContent(QWidget* content, const QString& title, bool addCancelButton);
    static KivoLaunchpadWindow* sheetWithContent(QWidget* content, const QString& title);
    static KivoLaunchpadWindow* sheetWithContent(QWidget* content, const QString& title, bool addCancelButton,
                                                 const QList<ButtonDescription>& otherButtons);
    // Replaces the window's title field; `addCancelButton` says whether the window has a footer.
    static KivoLaunchpadWindow* configureTitleForWindow(KivoLaunchpadWindow* window, const QString& title,
                                                        bool addCancelButton);
    static void addButton(const QString& title, std::function<void()> completion, float width,
                          KivoLaunchpadWindow* window, const QString& automationIdentifier);
    static void addFooter(KivoLaunchpadWindow* window);

    // Begins the alert as a sheet of `window` (on its own without one) and answers it.
    static KivoAlert* alertWindow(QWidget* window, const QString& title, const QString& message,
                                  const QList<AlertButton>& buttons);
    static void alertDidEnd(KivoAlert* alert, int returnCode, const AlertContext& context);
    // "Leave Ongoing Call?" with the message, the confirming button and "Cancel".
    static KivoAlert* activeCallConfirmationAlertForWindow(QWidget* window, const QString& message,
                                                           const QString& buttonTitle,
                                                           std::function<void()> completion);
    // Asks first when a call is in progress; otherwise runs the completion at once.
    static void confirmIfCallActive(QWidget* window, const QString& buttonTitle, std::function<void()> completion);
};

} // namespace kivo
