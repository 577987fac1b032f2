#pragma once

// The sheet that explains scheduling through the service's scheduling mailbox: the service calls
// every attendee of a calendar meeting when it starts if the organiser adds the mailbox to the
// attendees. In its normal style the main window shows it to a user whose scheduled meetings are
// not enabled yet: "Schedule" ends it with 1 (enable scheduling), "Cancel" with 0. In the help
// style the scheduling sheet shows it as help: "OK" only (0), and the title "Schedule Meeting"
// reads "Scheduling with Kivo". The style is fixed when the sheet is made.
//
// The text: the title in the system font 18, then the explanation in the system font 13 with the
// mailbox (the configured standard scheduling mailbox, without environment prefix) and the four
// tips' titles in bold 13. Every e-mail address found in the text is drawn bold.
//
// Layout in EnableMeetAtKivoWindow.ui, set up and filled in the constructor. The sheet ends itself
// through WindowSheets::endSheet; its owner deletes it. Main thread only. Logs nothing.

#include <QDialog>

#include <memory>

class QLabel;
class QPushButton;
class QTextDocument;

namespace Ui {
class EnableMeetAtKivoWindow;
}

namespace kivo {

class EnableMeetAtKivoWindowController : public QDialog {
    Q_OBJECT

public:
    explicit EnableMeetAtKivoWindowController(bool shouldShowHelpStyle = false, QWidget* parent = nullptr);
    ~EnableMeetAtKivoWindowController() override;

    bool shouldShowHelpStyle() const { return m_shouldShowHelpStyle; }

    void enableMeetAtKivoButtonClicked();
    void closeSheet();
    void closeWithReturnCode(int returnCode);

    // The text as shown, with its runs' fonts.
    const QTextDocument& text() const { return *m_text; }
    QLabel* textField() const;
    QPushButton* enableMeetAtKivoButton() const;
    QPushButton* okButton() const;
    QPushButton* cancelButton() const;

private:
    void setupText();
    void showHelpStyle();

    std::unique_ptr<Ui::EnableMeetAtKivoWindow> m_ui;
    std::unique_ptr<QTextDocument> m_text;
    bool m_shouldShowHelpStyle = false;
};

} // namespace kivo
