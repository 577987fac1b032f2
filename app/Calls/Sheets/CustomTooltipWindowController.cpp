/*
 * Opens a small framed window at the mouse pointer to show a piece of rich text, and closes it
 * once the user turns elsewhere. The constructor measures the text and fixes the window's size, so
 * showing it only has to place it. While open, the window filters the events of the whole
 * application; m_observing records whether that filter is installed. Losing the activation, a
 * window being minimised and the close button lead to the same closeWindow().
 */
#include "app/Calls/Sheets/CustomTooltipWindowController.h"

#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/KivoGeometrics.h"

#include "ui_CustomTooltipWindow.h"

#include <QApplication>
#include <QCursor>
#include <QPainter>
#include <QTextDocument>
#include <QWindowStateChangeEvent>

#include <cmath>

namespace kivo {

namespace {

constexpr int kVerticalPadding = 28;
constexpr int kCloseButtonSide = 8;

// The stop sign of the close button: a cross in the text colour, drawn sharp at the screen's scale.
QIcon closeIcon(const QWidget& widget)
{
    // The pixmap is sized in physical pixels but painted in logical ones: at a scale of 2 it holds
    // 16 × 16 pixels, and the cross still runs from 1 to 7.
    const qreal scale = widget.devicePixelRatioF();
    QPixmap pixmap(QSize(kCloseButtonSide, kCloseButtonSide) * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(widget.palette().color(QPalette::WindowText), 1.4, Qt::SolidLine, Qt::RoundCap));
    const qreal inset = 1.0;
    const qreal far = kCloseButtonSide - inset;
    painter.drawLine(QPointF(inset, inset), QPointF(far, far));
    painter.drawLine(QPointF(inset, far), QPointF(far, inset));
    return QIcon(pixmap);
}

} // namespace

CustomTooltipWindowController::CustomTooltipWindowController(const QTextDocument& infoText, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), m_ui(std::make_unique<Ui::CustomTooltipWindow>())
{
    m_ui->setupUi(this);
    setObjectName(QStringLiteral("window_tooltip"));
    // The tooltip colours of the desktop, framed, so that it stands out from the sheet under it.
    setBackgroundRole(QPalette::ToolTipBase);
    setForegroundRole(QPalette::ToolTipText);
    setAutoFillBackground(true);
    m_ui->webinarMeetingInfoLabel->setText(infoText.toHtml());
    m_ui->closeButton->setIcon(closeIcon(*this));
    m_ui->closeButton->setFixedSize(kCloseButtonSide, kCloseButtonSide);
    setCloseButtonAutomationIdentifier(m_ui->closeButton);
    connect(m_ui->closeButton, &QToolButton::clicked, this, &CustomTooltipWindowController::closeWindow);

    // As tall as the text at the label's width, keeping the width.
    QTextDocument measured;
    measured.setHtml(infoText.toHtml());
    QLabel* label = m_ui->webinarMeetingInfoLabel;
    // Rounded up so that the last line is not cut: a height of 41.2 gives 42, and with the padding
    // a window 70 high.
    m_textHeight = int(std::ceil(KivoGeometrics::heightForWidth(measured, label->width(), true)));
    label->resize(label->width(), m_textHeight);
    setFixedSize(width(), m_textHeight + kVerticalPadding);
}

CustomTooltipWindowController::~CustomTooltipWindowController()
{
    // Still set only when the window is destroyed without closeWindow() having run since it was
    // last shown.
    if (m_observing)
        qApp->removeEventFilter(this);
}

void CustomTooltipWindowController::showWindow(QObject*)
{
    show();
    // Top-left at the pointer: the window extends below it by its full height.
    move(QCursor::pos());
    raise();
    activateWindow();
    if (!m_observing) {
        m_observing = true;
        qApp->installEventFilter(this);
    }
}

void CustomTooltipWindowController::closeWindow()
{
    // The flag and the filter go first: if closing deactivates the window, event() can call this
    // again, which then finds nothing left to remove.
    if (m_observing) {
        m_observing = false;
        qApp->removeEventFilter(this);
    }
    close();
}

void CustomTooltipWindowController::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    // With this pen drawRect() paints one pixel beyond the width and height, so the right and
    // bottom edges would otherwise fall outside the window.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

bool CustomTooltipWindowController::event(QEvent* event)
{
    if (event->type() == QEvent::WindowDeactivate && isVisible())
        closeWindow();
    return QWidget::event(event);
}

bool CustomTooltipWindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange && watched->isWidgetType()) {
        const auto* widget = static_cast<QWidget*>(watched);
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        // The new state is already set when the event arrives. Comparing it with the old one lets
        // only the step into the minimised state close the tooltip, not a restore.
        if (widget->isWindow() && (widget->windowState() & Qt::WindowMinimized)
            && !(change->oldState() & Qt::WindowMinimized))
            closeWindow();
    }
    return QWidget::eventFilter(watched, event);
}

QLabel* CustomTooltipWindowController::webinarMeetingInfoLabel() const
{
    return m_ui->webinarMeetingInfoLabel;
}
QToolButton* CustomTooltipWindowController::closeButton() const
{
    return m_ui->closeButton;
}

} // namespace kivo
