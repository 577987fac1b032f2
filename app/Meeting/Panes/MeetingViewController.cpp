/*
 * Sets up a pane's widgets from the generated form and lays them out by hand. The constructor does
 * the strip's style, the message text and the click connections, while images and link text wait
 * for awakeFromNib, which goes through the virtual initializeUIElements so that a subclass can add
 * to it. A resize places the strip, then the content, then the error view if it is showing there.
 * Clicks end in the virtual closeWindow or in the replaceable URL opener.
 */
#include "app/Meeting/Panes/MeetingViewController.h"

#include "app/MainWindow/LearnMoreLinkView.h"
#include "app/Meeting/Window/MeetingWindowController.h"
#include "app/UIKit/ApplicationImages.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/HyperLinkButton.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/Localization.h"
#include "platform/Log.h"

#include "ui_MeetingViewController.h"

#include <QDesktopServices>
#include <QFrame>
#include <QLabel>

#include <algorithm>

namespace kivo {

MeetingViewController::MeetingViewController(QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::MeetingViewController>())
{
    m_ui->setupUi(this);
    // Out of the view tree until a media pane lays it over its content.
    m_errorView.reset(m_ui->errorView);
    m_errorView->hide();
    // Without a parent the view is out of reach of Qt's deletion of children, so m_errorView alone
    // decides when it goes.
    m_errorView->setParent(nullptr);
    m_ui->errorViewMessageLabel->setText(
        applicationString("Unable to connect. A firewall may be blocking the connection."));
    // The strip: a light band with a line under it.
    m_ui->titleBarView->setFrameShape(QFrame::NoFrame);
    // The selector names the strip itself because a QLabel is a QFrame too: a bare QFrame rule
    // would also paint the band and the line on labels inside it.
    m_ui->titleBarView->setStyleSheet(
        QStringLiteral("QFrame#titleBarView { background-color: %1; "
                       "border-bottom: 1px solid %2; }")
            .arg(KivoColors::grayHighlightedCellBackgroundColor().name(), KivoColors::grayCellSeparatorColor().name()));
    m_ui->titleLabel->setFont(KivoFonts::boldSystemFont(12));
    connect(m_ui->closeButton, &QAbstractButton::clicked, this, [this] { userDidClickCloseButon(); });
    connect(m_ui->errorViewLinkButton, &QAbstractButton::clicked, this,
            [this] { userClickedCheckFirewallSettingsButton(); });
    m_openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

// Members are destroyed before the QWidget base deletes its children. An error view still lying on
// the content is therefore deleted by m_errorView first and leaves its parent's child list, so it
// is not deleted twice.
MeetingViewController::~MeetingViewController() = default;

QWidget* MeetingViewController::contentView() const
{
    return m_ui->contentView;
}

QFrame* MeetingViewController::titleBarView() const
{
    return m_ui->titleBarView;
}

QLabel* MeetingViewController::titleLabel() const
{
    return m_ui->titleLabel;
}

QLabel* MeetingViewController::errorViewMessageLabel() const
{
    return m_ui->errorViewMessageLabel;
}

QLabel* MeetingViewController::errorViewLinkLabel() const
{
    return m_ui->errorViewLinkLabel;
}

HyperLinkButton* MeetingViewController::errorViewLinkButton() const
{
    return m_ui->errorViewLinkButton;
}

HoverButton* MeetingViewController::closeButton() const
{
    return m_ui->closeButton;
}

MeetingWindowController* MeetingViewController::meetingWindowController() const
{
    // Null once the window is destroyed, since the QPointer clears itself and qobject_cast passes
    // null through.
    return qobject_cast<MeetingWindowController*>(m_meetingWindowController.data());
}

void MeetingViewController::setMeetingWindowController(MeetingWindowController* controller)
{
    m_meetingWindowController = controller;
}

void MeetingViewController::awakeFromNib()
{
    if (m_didAwakeFromNib)
        return;
    // Set before the virtual call, so an override that calls awakeFromNib again returns at once
    // instead of recursing.
    m_didAwakeFromNib = true;
    initializeUIElements();
}

void MeetingViewController::initializeUIElements()
{
    m_ui->closeButton->setHoverImage(applicationImage(QStringLiteral("pane_close_hover")));
    m_ui->closeButton->setImage(applicationImage(QStringLiteral("pane_close")));
    QFont font = KivoFonts::systemFont(12);
    font.setUnderline(true);
    m_ui->errorViewLinkLabel->setFont(font);
    QPalette palette = m_ui->errorViewLinkLabel->palette();
    palette.setColor(QPalette::WindowText, KivoColors::meetingPaneLinkColor());
    m_ui->errorViewLinkLabel->setPalette(palette);
    m_ui->errorViewLinkLabel->setText(applicationString("Check Firewall Settings"));
    // The label is the link's face: a click on it is the button's.
    m_ui->errorViewLinkLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Measured last, because the size hint depends on the font and text set above; a longer
    // translation gives a wider clickable area.
    m_ui->errorViewLinkButton->setMinimumSize(m_ui->errorViewLinkLabel->sizeHint());
}

void MeetingViewController::setViewTitle(const QString& title)
{
    m_ui->titleLabel->setText(title);
}

void MeetingViewController::showCloseButton(bool show)
{
    m_ui->closeButton->setVisible(show);
}

void MeetingViewController::userDidClickCloseButon()
{
    closeWindow();
}

QUrl MeetingViewController::firewallSettingsURL()
{
    const QUrl site = LearnMoreLinkView::helpSiteURL();
    if (site.isEmpty())
        return {};
    // The article path starts with a slash, so it replaces whatever path the site's address has
    // and keeps only its scheme and host.
    return site.resolved(QUrl(QLatin1String(kFirewallSettingsArticlePath)));
}

void MeetingViewController::userClickedCheckFirewallSettingsButton()
{
    const QUrl url = firewallSettingsURL();
    if (url.isEmpty()) {
        KLOG_WARNING("the help site's address is not a web address; the firewall article is not opened");
        return;
    }
    // Calling an empty std::function throws, so a pane given an empty opener ignores the click.
    if (m_openURL)
        m_openURL(url);
}

void MeetingViewController::refreshContentContainerViewFrame()
{
    QWidget* content = m_ui->contentView;
    const QRect frame = content->geometry();
    // With a strip 30 high, a pane 400 high leaves 370 for the content; a pane 20 high gives 0,
    // not -10.
    const int height = std::max(0, this->height() - m_ui->titleBarView->height());
    content->setGeometry(frame.x(), frame.y(), frame.width(), height);
}

void MeetingViewController::showErrorView()
{
    // Changing the parent hides a widget and resets its position, so the geometry and show() must
    // come after it. raise() then puts it above the pane's own views.
    m_errorView->setParent(m_ui->contentView);
    m_errorView->setGeometry(m_ui->contentView->rect());
    m_errorView->show();
    m_errorView->raise();
}

void MeetingViewController::hideErrorView()
{
    m_errorView->hide();
    m_errorView->setParent(nullptr);
}

void MeetingViewController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The strip and the content follow the pane's width; the content then fits under the strip.
    m_ui->titleBarView->setGeometry(0, 0, width(), m_ui->titleBarView->height());
    // The old height is passed on purpose: the refresh below keeps x, y and width as set here and
    // replaces only the height.
    m_ui->contentView->setGeometry(0, m_ui->titleBarView->height(), width(), m_ui->contentView->height());
    refreshContentContainerViewFrame();
    // A detached error view is skipped; showErrorView sizes it when it is next laid over the
    // content.
    if (m_errorView->parentWidget() == m_ui->contentView)
        m_errorView->setGeometry(m_ui->contentView->rect());
}

} // namespace kivo
