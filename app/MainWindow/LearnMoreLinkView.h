#pragma once

// The tour's link to the service's help site: a line of link text that shows the pointing-hand
// cursor while the pointer is over it (the previous cursor returns when it leaves) and opens the
// help site in the user's browser when clicked. The address is the user default
// "KivoHelpSiteURL" (a deployment value; the service's help site unless set); only an http or https
// address is ever opened. Main thread only.

#include <QLabel>
#include <QUrl>

namespace kivo {

inline constexpr const char* kKivoHelpSiteURLKey = "KivoHelpSiteURL";

class LearnMoreLinkView : public QLabel {
    Q_OBJECT

public:
    explicit LearnMoreLinkView(QWidget* parent = nullptr);

    // The help site's address, or an empty URL when the setting holds no web address.
    static QUrl helpSiteURL();

signals:
    // The address just handed to the browser.
    void helpSiteOpened(const QUrl& url);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

} // namespace kivo
