/*
 * Presents one participant's video with its name, its buttons and its loading and error states.
 * Frames and pause types enter through updateVideoStatus, button clicks go out to the panel, and a
 * notification about the own video's sending state starts the spinner. Whether the tile is the
 * user's own, decided by comparing profile ids, determines which buttons it can offer. The methods
 * share state through the hidden flags of the child widgets, so the order of show, hide and update
 * calls matters.
 */
#include "app/Meeting/Video/VideoTileView.h"

#include "app/Meeting/Controls/MeetingControlsViewController.h"
#include "app/Meeting/Video/KivoImageView.h"
#include "app/Meeting/Video/VideoViewController.h"
#include "app/Meeting/Video/VideoViewHost.h"
#include "app/UIKit/ApplicationImages.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/KivoGeometrics.h"
#include "app/UIKit/Localization.h"
#include "app/UIKit/VideoButton.h"
#include "common/Categories/StringUtilityMethods.h"
#include "common/Models/Account/Session.h"
#include "common/Models/People/Profile.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/Timer.h"

#include "ui_VideoTileView.h"

#include <QEnterEvent>
#include <QProgressBar>

#include <algorithm>
#include <chrono>

namespace kivo {

namespace {

// Time the indicator stands still before it turns into a busy indicator.
constexpr auto kSpinnerDelay = std::chrono::milliseconds(100);

// Keeps the size and drops the old position: 40 x 20 in 160 x 120 lands at (60, 50). A frame
// larger than the bounds gets a negative origin and overhangs on both sides.
QRect centred(const QRect& frame, const QSize& bounds)
{
    return QRect(QPoint(static_cast<int>((bounds.width() - frame.width()) * 0.5),
                        static_cast<int>((bounds.height() - frame.height()) * 0.5)),
                 frame.size());
}

} // namespace

VideoTileView::VideoTileView(QWidget* parent) : QWidget(parent), m_ui(std::make_unique<Ui::VideoTileView>())
{
    m_ui->setupUi(this);
    m_ui->customTileView->setAttribute(Qt::WA_StyledBackground);
    // Without tracking Qt reports moves just while a button is pressed, and mouseMoveEvent relies
    // on them to keep m_isHovered up to date.
    setMouseTracking(true);
    // What the form leaves to the code.
    m_ui->playButton->setToolTip(applicationString("Start my webcam"));
    m_ui->stopButton->setToolTip(applicationString("Stop my webcam"));
    m_ui->playButton->configureHoverButtonImagesWithNormalImageName(
        QStringLiteral("video_play"), QStringLiteral("video_play_hover"), QStringLiteral("video_play_click"));
    m_ui->enableVideoButton->configureHoverButtonImagesWithNormalImageName(
        QStringLiteral("video_start"), QStringLiteral("video_start_hover"), QStringLiteral("video_start_click"));
    m_ui->pauseButton->setImage(applicationImage(QStringLiteral("video_pause")));
    m_ui->stopButton->setImage(applicationImage(QStringLiteral("video_stop")));
    m_ui->poorConnectionImageView->setPixmap(applicationImage(QStringLiteral("video_poor_connection")));
    m_ui->errorMessageLabel->setText(applicationString(kPoorConnectionMessage));
    m_ui->fullNameLabel->setFont(KivoFonts::systemFont(13));
    m_ui->fullNameLabel->hide();
    setAutomationIdentifier(m_ui->stopButton, QStringLiteral("button_stopMyWebcam_videoTile"));
    setAutomationIdentifier(m_ui->enableVideoButton, QStringLiteral("button_enableVideo_videoTile"));
    setAutomationIdentifier(m_ui->pauseButton, QStringLiteral("button_pause_videoTile"));
    setAutomationIdentifier(m_ui->playButton, QStringLiteral("button_play_videoTile"));
    setAutomationIdentifier(m_ui->videoImageView, QStringLiteral("image_videoImage"));
    // The tile follows the pointer through its children too.
    for (QWidget* child : findChildren<QWidget*>())
        child->setMouseTracking(true);
    connect(m_ui->pauseButton, &QAbstractButton::clicked, this, [this] { userClickedPauseButton(); });
    connect(m_ui->playButton, &QAbstractButton::clicked, this, [this] { userClickedPlayButton(); });
    connect(m_ui->stopButton, &QAbstractButton::clicked, this, [this] { userClickedStopButton(); });
    connect(m_ui->enableVideoButton, &QAbstractButton::clicked, this, [this] { userClickedEnableVideoButton(); });
}

VideoTileView::~VideoTileView()
{
    invalidateFrozenTimer();
    if (m_spinnerTimer)
        m_spinnerTimer->cancel();
    unregisterForNotifications();
}

VideoViewController* VideoTileView::viewController() const
{
    return m_viewController.data();
}

void VideoTileView::setViewController(VideoViewController* controller)
{
    m_viewController = controller;
}

KivoImageView* VideoTileView::videoImageView() const
{
    return m_ui->videoImageView;
}
QProgressBar* VideoTileView::videoLoadingIndicator() const
{
    return m_ui->videoLoadingIndicator;
}
QLabel* VideoTileView::fullNameLabel() const
{
    return m_ui->fullNameLabel;
}
HoverButton* VideoTileView::playButton() const
{
    return m_ui->playButton;
}
VideoButton* VideoTileView::pauseButton() const
{
    return m_ui->pauseButton;
}
VideoButton* VideoTileView::stopButton() const
{
    return m_ui->stopButton;
}
HoverButton* VideoTileView::enableVideoButton() const
{
    return m_ui->enableVideoButton;
}
QFrame* VideoTileView::errorMessageView() const
{
    return m_ui->errorMessageView;
}
QLabel* VideoTileView::errorMessageLabel() const
{
    return m_ui->errorMessageLabel;
}
QLabel* VideoTileView::poorConnectionImageView() const
{
    return m_ui->poorConnectionImageView;
}
QWidget* VideoTileView::customTileView() const
{
    return m_ui->customTileView;
}

std::shared_ptr<Clock> VideoTileView::clock() const
{
    // Both timers take the panel's clock when it has one, so they run on the same time as the
    // panel.
    if (m_viewController && m_viewController->clock())
        return m_viewController->clock();
    return Clock::system();
}

bool VideoTileView::isFrozenTimerRunning() const
{
    return m_frozenTimer && m_frozenTimer->isValid();
}

bool VideoTileView::isInPictureInPicture() const
{
    return m_viewController && m_viewController->isShowingPIPLayout();
}

void VideoTileView::initializeUIElements()
{
    registerForNotifications();
    // Reads the panel to choose the look, so setViewController has to come first.
    setDefaultStatus();
    stopLoadingAnimation();
}

void VideoTileView::invalidateFrozenTimer()
{
    if (m_frozenTimer)
        m_frozenTimer->cancel();
}

void VideoTileView::updateVideoStatus(quint32 videoId, const QImage& image, int pausedType,
                                      const std::shared_ptr<Profile>& profile)
{
    // Any status, paused or not, counts as a sign of life and stops the running watch; the
    // unpaused branch arms a new one for the own tile.
    invalidateFrozenTimer();
    // Comes before the isNotCurrentUser checks below, which compare the profile set here.
    setProfile(profile);
    m_pauseType = pausedType;
    if (pausedType != 0) {
        m_isPaused = true;
        // Hides the buttons and messages first, so each pause type shows just what belongs to it.
        setDefaultStatus();
        if (pausedType == 2) {
            m_ui->playButton->show();
            m_ui->pauseButton->hide();
            m_ui->videoImageView->hide();
        } else if (pausedType == 1 || pausedType == 3 || pausedType == 4) {
            // Types 1, 3 and 4 share this look; a nonzero type not named here keeps the default
            // one.
            m_ui->errorMessageLabel->setText(applicationString(kPoorConnectionMessage));
            m_ui->errorMessageLabel->show();
            m_ui->poorConnectionImageView->show();
            m_ui->videoImageView->hide();
        }
        stopLoadingAnimation();
    } else {
        m_isPaused = false;
        if (!image.isNull()) {
            stopLoadingAnimation();
            m_ui->videoImageView->show();
            m_ui->videoImageView->setCGImage(image);
            m_ui->poorConnectionImageView->hide();
            m_ui->errorMessageLabel->hide();
            m_ui->playButton->hide();
        } else if (isNotCurrentUser()) {
            // No image yet: another participant's tile returns to the default look, while the own
            // tile keeps what it shows.
            setDefaultStatus();
        }
        if (!isNotCurrentUser()) {
            // Becomes null when the tile is destroyed, so a late callback does nothing.
            QPointer<VideoTileView> self(this);
            // If kFrozenVideoSeconds pass without another status, didFireFrozenTimer turns the own
            // video off. The time restarts with each unpaused status, even one without an image.
            m_frozenTimer = clock()->singleShot(
                std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(kFrozenVideoSeconds)),
                nullptr, [self] {
                    if (self)
                        self->didFireFrozenTimer();
                });
        }
        // After the image changes above, because the stop button depends on whether the image is
        // hidden.
        updateEnableVideoButtonStatus();
        updatePauseButtonStatus();
    }
    // The click handlers read the video id back from this property, so the buttons act on the
    // stream last reported.
    m_ui->playButton->setProperty("tag", videoId);
    m_ui->pauseButton->setProperty("tag", videoId);
}

void VideoTileView::setDefaultStatus()
{
    m_ui->videoImageView->setImage(applicationImage(QStringLiteral("video_neg_state_no_button")));
    // Outside picture-in-picture the image is hidden and a running spinner goes on; in
    // picture-in-picture, or without a panel, the spinner stops and the image's visibility stays
    // as it was.
    if (m_viewController && !m_viewController->isShowingPIPLayout()) {
        m_ui->videoImageView->hide();
    } else {
        stopLoadingAnimation();
    }
    for (QWidget* control :
         {static_cast<QWidget*>(m_ui->playButton), static_cast<QWidget*>(m_ui->pauseButton),
          static_cast<QWidget*>(m_ui->stopButton), static_cast<QWidget*>(m_ui->enableVideoButton),
          static_cast<QWidget*>(m_ui->errorMessageLabel), static_cast<QWidget*>(m_ui->poorConnectionImageView)})
        control->hide();
    refreshLayout();
}

void VideoTileView::setProfile(const std::shared_ptr<Profile>& profile)
{
    // Compares the objects, not the people: frames carrying the same profile object skip the text
    // measuring below.
    if (profile == m_profile)
        return;
    m_profile = profile;
    QLabel* label = m_ui->fullNameLabel;
    if (isInPictureInPicture()) {
        label->hide();
    } else {
        if (isNotCurrentUser()) {
            if (m_profile && !m_profile->fullName().isNull())
                label->setText(m_profile->fullName());
            setFullNameToolTips();
        } else {
            label->setText(applicationString("Me"));
        }
        const qreal needed =
            KivoGeometrics::sizeForDrawingString(label->text(), KivoFonts::systemFont(13), label->height(), 4);
        const int room = width() - m_ui->pauseButton->width() - 3;
        // In a tile 160 wide with a pause button 24 wide the room is 133, so a name needing 180 is
        // cut to that; a tile narrower than the button gives 0, not a negative width.
        label->resize(std::max(0, std::min(static_cast<int>(needed), room)), label->height());
        label->show();
    }
    updateEnableVideoButtonStatus();
}

void VideoTileView::setFullNameToolTips()
{
    const QString name = m_ui->fullNameLabel->text();
    m_ui->playButton->setToolTip(stringWithFormat(applicationString("Show %@'s video"), {name}));
    m_ui->pauseButton->setToolTip(stringWithFormat(applicationString("Hide %@'s video"), {name}));
}

bool VideoTileView::isNotCurrentUser() const
{
    const std::shared_ptr<Profile> current = Session::currentProfile();
    const std::optional<qint64> mine = current ? current->modelId() : std::nullopt;
    const std::optional<qint64> theirs = m_profile ? m_profile->modelId() : std::nullopt;
    // A missing id equals another missing id, so without a session profile a tile without one
    // counts as the user's own; with a session id, a tile without a profile does not.
    return theirs != mine;
}

void VideoTileView::updateEnableVideoButtonStatus()
{
    if (isNotCurrentUser())
        return;
    VideoViewController* panel = m_viewController.data();
    if (panel && panel->isMyVideoEnabled()) {
        m_ui->enableVideoButton->hide();
        // While the spinner shows, the image stays hidden until a frame stops the spinner.
        if (m_ui->videoLoadingIndicator->isHidden())
            m_ui->videoImageView->show();
        // isHidden() tells the widget's own state, where isVisible() would also be false while a
        // parent is hidden.
        m_ui->stopButton->setVisible(!m_ui->videoImageView->isHidden() && m_isHovered && !m_isPaused);
    } else {
        // No panel means no offer, and the tile then shows neither button nor image.
        const bool offer = panel && panel->canEnableSending();
        m_ui->enableVideoButton->setVisible(offer);
        if (offer) {
            stopLoadingAnimation();
            m_ui->errorMessageLabel->hide();
            m_ui->poorConnectionImageView->hide();
        }
        m_ui->videoImageView->hide();
        m_ui->stopButton->hide();
    }
    refreshLayout();
}

void VideoTileView::updatePauseButtonStatus()
{
    // Another participant's running video, under the pointer and outside picture-in-picture, is
    // the one case that can be paused here.
    m_ui->pauseButton->setVisible(m_isHovered && isNotCurrentUser() && !isInPictureInPicture() && !m_isPaused);
    refreshLayout();
}

void VideoTileView::refreshLayout()
{
    for (QWidget* view :
         {static_cast<QWidget*>(m_ui->enableVideoButton), static_cast<QWidget*>(m_ui->videoLoadingIndicator),
          static_cast<QWidget*>(m_ui->playButton), static_cast<QWidget*>(m_ui->errorMessageView)})
        view->setGeometry(adjustFrameToCenter(view->geometry()));
    QLabel* symbol = m_ui->poorConnectionImageView;
    // Keeps its vertical position; the widgets above are centred both ways.
    symbol->setGeometry(adjustFrameToHorizontalCenter(symbol->geometry()));
}

QRect VideoTileView::adjustFrameToCenter(const QRect& frame) const
{
    return centred(frame, size());
}

QRect VideoTileView::adjustFrameToHorizontalCenter(const QRect& frame) const
{
    return QRect(QPoint(centred(frame, size()).x(), frame.y()), frame.size());
}

void VideoTileView::startLoadingAnimation()
{
    m_ui->videoImageView->hide();
    m_ui->videoLoadingIndicator->show();
    // A restart cancels the earlier timer so that one callback is pending.
    if (m_spinnerTimer)
        m_spinnerTimer->cancel();
    QPointer<VideoTileView> self(this);
    m_spinnerTimer = clock()->singleShot(kSpinnerDelay, nullptr, [self] {
        if (!self || self->m_ui->videoLoadingIndicator->isHidden())
            return;
        // A range of 0 to 0 puts QProgressBar into its busy state; stopLoadingAnimation ends it
        // with 0 to 1.
        self->m_ui->videoLoadingIndicator->setRange(0, 0);
        self->m_animating = true;
    });
}

void VideoTileView::stopLoadingAnimation()
{
    if (m_spinnerTimer)
        m_spinnerTimer->cancel();
    // Leaves the video image as it is; callers decide whether to show it.
    m_ui->videoLoadingIndicator->hide();
    m_ui->videoLoadingIndicator->setRange(0, 1);
    m_animating = false;
}

void VideoTileView::registerForNotifications()
{
    if (m_observer)
        return;
    m_observer = NotificationCenter::defaultCenter().addObserverForName<VideoTileView>(
        QLatin1String(kVideoButtonStateUpdatedNotification), nullptr, DispatchQueue::main(), this,
        [](const Notification&, VideoTileView* self) { self->myVideoSendingStateDidChange(); });
}

void VideoTileView::unregisterForNotifications()
{
    if (!m_observer)
        return;
    NotificationCenter::defaultCenter().removeObserver(m_observer);
    m_observer.reset();
}

void VideoTileView::myVideoSendingStateDidChange()
{
    if (m_viewController && m_viewController->isMyVideoEnabled() && !isNotCurrentUser()) {
        // setDefaultStatus stops the spinner in picture-in-picture, so it has to run before the
        // start.
        setDefaultStatus();
        startLoadingAnimation();
    }
    // On the own tile, with the spinner showing, this leaves the image hidden until the first
    // frame; with sending off it offers the enable button if the panel allows.
    updateEnableVideoButtonStatus();
}

void VideoTileView::didFireFrozenTimer()
{
    if (m_viewController)
        m_viewController->enableMyVideo(false);
    invalidateFrozenTimer();
    // Released so that isFrozenTimerRunning reports false.
    m_frozenTimer.reset();
}

void VideoTileView::userClickedPauseButton()
{
    if (m_viewController)
        m_viewController->remotePauseWithVideoId(m_ui->pauseButton->property("tag").toUInt(), true);
    m_ui->playButton->setEnabled(true);
}

void VideoTileView::userClickedPlayButton()
{
    if (m_viewController)
        m_viewController->remotePauseWithVideoId(m_ui->playButton->property("tag").toUInt(), false);
    // Blocks repeated resume requests; in this class the pause click enables the button again.
    m_ui->playButton->setEnabled(false);
}

void VideoTileView::userClickedStopButton()
{
    if (m_viewController)
        m_viewController->enableMyVideo(false);
}

void VideoTileView::userClickedEnableVideoButton()
{
    if (!m_viewController)
        return;
    if (m_viewController->host()->showShareVideoDisabledAlert())
        return;
    m_viewController->enableMyVideo(true);
}

void VideoTileView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_ui->customTileView->setGeometry(0, 0, width(), height());
    m_ui->videoImageView->setGeometry(0, 0, width(), height());
    // The name at the bottom left, the pause and stop buttons at the top right.
    QLabel* name = m_ui->fullNameLabel;
    name->move(6, height() - name->height() - 6);
    for (QWidget* button : {static_cast<QWidget*>(m_ui->pauseButton), static_cast<QWidget*>(m_ui->stopButton)})
        button->move(width() - button->width() - 6, 6);
    refreshLayout();
}

void VideoTileView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    // Records the pointer and changes no button; updatePauseButtonStatus and
    // updateEnableVideoButtonStatus read the flag when they next run.
    m_isHovered = true;
}

void VideoTileView::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
    m_isHovered = true;
}

void VideoTileView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_isHovered = false;
}

} // namespace kivo
