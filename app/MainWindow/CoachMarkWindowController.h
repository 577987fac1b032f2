#pragma once

// The first-run tour: a translucent view laid over the whole main window that steps through three
// illustrated panels with Next, and ends on the last one with Done and a link to the help site.
// The panel, its caption and the controls sit on an opaque card in the middle of the scrim.
// Panel 0 (Next) -> panel 1 (Next) -> panel 2 (Done and the link) -> closed; there is no way back.
// Done closes the tour and asks the current main window to remove it. The main window decides when
// the tour shows and owns the controller; the layout is CoachMarkWindow.ui.
//
// On this desktop the tour's "window" is a child view of the main window covering all of it, so it
// moves and hides with it. Main thread only.

#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>

#include <cstdint>
#include <memory>

namespace Ui {
class CoachMarkWindow;
}

class QLabel;

namespace kivo {

class CustomBackground;
class LearnMoreLinkView;
class TourButton;

class CoachMarkWindowController : public QObject {
    Q_OBJECT

public:
    static constexpr std::int64_t kLastPanel = 2;

    // Makes the tour's window as a child of `parent`, hidden, on panel 0.
    explicit CoachMarkWindowController(QWidget* parent);
    ~CoachMarkWindowController() override;

    QWidget* window() const;
    const QList<QPixmap>& tourPanelsArray() const { return m_tourPanelsArray; }
    std::int64_t tourIndex() const { return m_tourIndex; }
    QLabel* imageView() const;
    QLabel* captionLabel() const;
    TourButton* nextButton() const;
    TourButton* doneButton() const;
    LearnMoreLinkView* learnMoreLinkView() const;

    // Next: the following panel; on the last one Next gives way to Done and the help link.
    void showNextTourButtonPressed();
    // Done: closes the tour and has the current main window remove it.
    void closeCoachMarkWindow();

private:
    void showPanel(std::int64_t index);

    QPointer<CustomBackground> m_window;
    std::unique_ptr<Ui::CoachMarkWindow> m_ui;
    QList<QPixmap> m_tourPanelsArray;
    std::int64_t m_tourIndex = 0;
};

} // namespace kivo
