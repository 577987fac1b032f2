/*
 * Builds a three-panel introduction as a scrim over its parent and walks the user through it. The
 * constructor loads the pictures, dresses the two buttons and the link, and connects Next and
 * Done; after that m_tourIndex is the only state that moves, and it only goes up. Each press of
 * Next raises it and hands it to showPanel(), which swaps picture and caption together. The
 * overlay belongs to the parent's widget tree and may be destroyed before this controller, so the
 * accessors, showPanel() and the button handlers check m_window before they use a widget of the
 * layout.
 */
#include "app/MainWindow/CoachMarkWindowController.h"

#include "ui_CoachMarkWindow.h"

#include "app/MainWindow/LearnMoreLinkView.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/MainWindow/TourButton.h"
#include "app/UIKit/ApplicationImages.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/CustomBackground.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/Localization.h"

#include <QLabel>

namespace kivo {

namespace {

// What each panel points out.
const char* const kPanelCaptions[] = {
    "Start, join and schedule meetings, call or message your contacts and open chat rooms from the launchpad.",
    "Your conversations, chat rooms and meetings are listed on the left. Select one to open it.",
    "Common tasks are always one click away on the home screen.",
};

// The pictures come from one base name: "tour_next" is the normal state, and "tour_next_press" and
// "tour_next_hover" are the other two. A new button needs all three images under that scheme.
void configureTourButton(TourButton* button, const QString& image, const char* title)
{
    button->setImage(applicationImage(image));
    button->setAlternateImage(applicationImage(image + QLatin1String("_press")));
    button->setNormalStateImage(applicationImage(image));
    button->setHoverStateImage(applicationImage(image + QLatin1String("_hover")));
    const QFont font = KivoFonts::helveticaNeueMedium(14);
    button->setAttributedTitle(
        ButtonTitle{applicationString(title), font, Qt::white, Qt::AlignHCenter, Qt::ElideRight});
    button->setCursor(Qt::PointingHandCursor);
}

void setTextColor(QLabel* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

CoachMarkWindowController::CoachMarkWindowController(QWidget* parent)
    : m_window(new CustomBackground(parent)), m_ui(std::make_unique<Ui::CoachMarkWindow>())
{
    // The pictures are numbered from 1 and the list from 0, so panel_01 is entry 0 and panel_03 is
    // entry 2, which is kLastPanel. A further panel needs this loop, kLastPanel and kPanelCaptions
    // changed together.
    for (int panel = 1; panel <= 3; ++panel)
        m_tourPanelsArray.append(applicationImage(QStringLiteral("panel_0%1").arg(panel)));

    m_ui->setupUi(m_window.data());
    m_window->hide();
    m_window->setBackground(KivoColors::blackSemiTransparentColor());
    // The main window shows through the scrim; the panel and its caption sit on an opaque card so
    // that the home pane's own titles never run through the caption.
    m_ui->tourCard->setBackground(KivoColors::tourCardBackgroundColor());

    m_ui->captionLabel->setFont(KivoFonts::helveticaNeueNormal(16));
    m_ui->captionLabel->setTextFormat(Qt::PlainText);
    setTextColor(m_ui->captionLabel, Qt::white);
    m_ui->learnMoreLinkView->setText(applicationString("Learn more about Kivo"));
    m_ui->learnMoreLinkView->setFont(KivoFonts::helveticaNeueNormal(13));
    setTextColor(m_ui->learnMoreLinkView, KivoColors::kivoTokenColor());

    showPanel(0);
    configureTourButton(m_ui->nextButton, QStringLiteral("tour_next"), "Next");
    m_ui->nextButton->show();
    configureTourButton(m_ui->doneButton, QStringLiteral("tour_done"), "Done");
    m_ui->doneButton->hide();
    m_ui->learnMoreLinkView->hide();
    setAutomationIdentifier(m_window.data(), QStringLiteral("window_coachmarks"));

    connect(m_ui->nextButton, &QAbstractButton::clicked, this, &CoachMarkWindowController::showNextTourButtonPressed);
    connect(m_ui->doneButton, &QAbstractButton::clicked, this, &CoachMarkWindowController::closeCoachMarkWindow);
}

CoachMarkWindowController::~CoachMarkWindowController()
{
    // The overlay's Qt parent may have deleted it already; the guarded pointer is then null and
    // delete does nothing.
    delete m_window.data();
}

QWidget* CoachMarkWindowController::window() const
{
    return m_window.data();
}

QLabel* CoachMarkWindowController::imageView() const
{
    return m_window ? m_ui->imageView : nullptr;
}

QLabel* CoachMarkWindowController::captionLabel() const
{
    return m_window ? m_ui->captionLabel : nullptr;
}

TourButton* CoachMarkWindowController::nextButton() const
{
    return m_window ? m_ui->nextButton : nullptr;
}

TourButton* CoachMarkWindowController::doneButton() const
{
    return m_window ? m_ui->doneButton : nullptr;
}

LearnMoreLinkView* CoachMarkWindowController::learnMoreLinkView() const
{
    return m_window ? m_ui->learnMoreLinkView : nullptr;
}

void CoachMarkWindowController::showPanel(std::int64_t index)
{
    // The upper bound keeps the index inside kPanelCaptions, which unlike QList::value() has no
    // bounds check of its own.
    if (!m_window || index < 0 || index > kLastPanel)
        return;
    m_ui->imageView->setPixmap(m_tourPanelsArray.value(int(index)));
    m_ui->captionLabel->setText(applicationString(kPanelCaptions[index]));
}

void CoachMarkWindowController::showNextTourButtonPressed()
{
    // Next is hidden on the last panel; a stray press there changes nothing.
    if (!m_window || m_tourIndex >= kLastPanel)
        return;
    ++m_tourIndex;
    showPanel(m_tourIndex);
    // With m_tourIndex at 1, a press makes it 2, shows panel 2 and swaps Next for Done and the
    // link in the same step.
    if (m_tourIndex >= kLastPanel) {
        m_ui->nextButton->hide();
        m_ui->doneButton->show();
        m_ui->learnMoreLinkView->show();
    }
}

void CoachMarkWindowController::closeCoachMarkWindow()
{
    if (m_window)
        m_window->close();
    // Removal goes through whichever controller is current. It puts the window's size limits back
    // and deletes this object with deleteLater(), so the click that led here can finish on a live
    // object.
    if (MainWindowController* main = MainWindowController::currentMainWindowController())
        main->removeCoachMarkWindowController();
}

} // namespace kivo
