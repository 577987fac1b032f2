/*
 * Shows a line of text that opens the service's help page in the user's browser on a left press.
 * The address is read anew from the user defaults at each press, so a changed setting counts at
 * once.
 */
#include "app/MainWindow/LearnMoreLinkView.h"

#include "common/Utilities/ServiceConfiguration.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <QDesktopServices>
#include <QMouseEvent>

namespace kivo {

LearnMoreLinkView::LearnMoreLinkView(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setMouseTracking(true);
}

QUrl LearnMoreLinkView::helpSiteURL()
{
    QString text = UserDefaults::standardUserDefaults().stringForKey(QString::fromLatin1(kKivoHelpSiteURLKey));
    if (text.isEmpty())
        text = QStringLiteral("https://help.%1/").arg(QLatin1String(service::kDomain));
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return {};
    return url;
}

void LearnMoreLinkView::enterEvent(QEnterEvent* event)
{
    QLabel::enterEvent(event);
    setCursor(Qt::PointingHandCursor);
}

void LearnMoreLinkView::leaveEvent(QEvent* event)
{
    QLabel::leaveEvent(event);
    unsetCursor();
}

void LearnMoreLinkView::mousePressEvent(QMouseEvent* event)
{
    // Presses of other buttons keep the label's usual handling.
    if (event->button() != Qt::LeftButton) {
        QLabel::mousePressEvent(event);
        return;
    }
    const QUrl url = helpSiteURL();
    if (url.isEmpty()) {
        KLOG_WARNING("the help site's address is not a web address; nothing opened");
        return;
    }
    QDesktopServices::openUrl(url);
    emit helpSiteOpened(url);
}

} // namespace kivo
