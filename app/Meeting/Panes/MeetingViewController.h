#pragma once

// The base of every pane the meeting window shows (roster, chat, video panel, shared-screen
// viewer): a title strip at the top with the title and a close button, the content view below it
// where the pane puts its own views, and a connection-error view a media pane lays over its content
// when its connection fails, with a link to the help article on firewall settings. The layout is in
// MeetingViewController.ui; the set-up (awakeFromNib) runs once: the meeting window calls it on each
// pane it makes, a pane may call it at the end of its own constructor, and a second call changes
// nothing.
//
// The pane owns its error view for its whole life, in the view tree or out of it, so the view can
// be taken out and shown again without being made anew. The content view is re-fitted under the
// strip by refreshContentContainerViewFrame (its height only; never below 0).
//
// The meeting window hosting the pane is a weak reference the window sets and clears. Main thread
// only.

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class QFrame;
class QLabel;

namespace Ui {
class MeetingViewController;
}

namespace kivo {

class HoverButton;
class HyperLinkButton;
class MeetingWindowController;

// The path of the help article on firewall settings, on the help site.
inline constexpr const char* kFirewallSettingsArticlePath = "/hc/en-us/articles/203959893";

class MeetingViewController : public QWidget {
    Q_OBJECT

public:
    explicit MeetingViewController(QWidget* parent = nullptr);
    ~MeetingViewController() override;

    QWidget* contentView() const;
    QFrame* titleBarView() const;
    QLabel* titleLabel() const;
    QWidget* errorView() const { return m_errorView.get(); }
    QLabel* errorViewMessageLabel() const;
    QLabel* errorViewLinkLabel() const;
    HyperLinkButton* errorViewLinkButton() const;
    HoverButton* closeButton() const;
    bool didAwakeFromNib() const { return m_didAwakeFromNib; }

    MeetingWindowController* meetingWindowController() const;
    void setMeetingWindowController(MeetingWindowController* controller);

    // Runs initializeUIElements once per pane.
    void awakeFromNib();
    // The base set-up: the close button's hover image and the error link's text.
    virtual void initializeUIElements();

    void setViewTitle(const QString& title);
    void showCloseButton(bool show);
    // What the close button does; nothing here.
    virtual void closeWindow() { }
    void userDidClickCloseButon();
    // Opens the firewall article on the help site.
    void userClickedCheckFirewallSettingsButton();
    // The content view keeps its x, y and width; its height becomes the pane's less the strip's.
    virtual void refreshContentContainerViewFrame();

    // Lays the error view over the content view / takes it out of the view tree (kept).
    void showErrorView();
    void hideErrorView();

    // The article's address: the help site's, with the article's path.
    static QUrl firewallSettingsURL();
    // Opens the firewall article (the desktop's browser unless set).
    void setURLOpener(std::function<void(const QUrl&)> opener) { m_openURL = std::move(opener); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::unique_ptr<Ui::MeetingViewController> m_ui;
    std::unique_ptr<QWidget> m_errorView;
    QPointer<QWidget> m_meetingWindowController;
    std::function<void(const QUrl&)> m_openURL;
    bool m_didAwakeFromNib = false;
};

} // namespace kivo
