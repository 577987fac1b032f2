#pragma once

// The feedback windows. Each sends one Feedback record (POST "/feedbacks", multipart) with the form
// of feedbackDataOnForm() and, when "Attach diagnostic logs" is ticked, the recent application logs
// compressed; the window neither waits for nor shows the outcome.
//
// - FeedbackWindowController, "Send Feedback": a comment (required unless the logs are attached)
//   and the logs.
// - CallFeedbackWindowController, "Call Feedback": a rating of a call (slider 1 to 5), an optional
//   comment and the logs, tied to the call's id.
// - AnonymousFeedbackWindowController, "Contact Customer Care": for a user not signed in; the
//   comment, the logs and a work e-mail address, remembered in "FeedbackEmail" at every change.
//
// The three share one layout (FeedbackWindow.ui); the rating and e-mail rows show only in their
// windows. Send and Cancel empty the comment and close the window, which its owner may show again;
// the log box keeps its state. Main thread only. The comment and e-mail are never logged.

#include <QJsonObject>
#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;

namespace Ui {
class FeedbackWindow;
}

namespace kivo {

inline constexpr const char* kFeedbackEmailKey = "FeedbackEmail";

class FeedbackWindowController : public QWidget {
    Q_OBJECT

public:
    explicit FeedbackWindowController(QWidget* parent = nullptr);
    ~FeedbackWindowController() override;

    bool isCallFeedback() const { return m_isCallFeedback; }
    // The record's fields: "comments" (as typed), "spk_codec" and "mic_codec" (the settings
    // store's codec names), and what the subclasses add.
    virtual QJsonObject feedbackDataOnForm() const;
    void validateTextFieldAndCheckBox();
    void submitFeedback();
    void sendButtonClicked();
    void cancelButtonClicked();

    QPlainTextEdit* feedbackTextView() const;
    QCheckBox* attachLogsButton() const;
    QLabel* feedbackLabel() const;
    QPushButton* sendButton() const;
    QPushButton* cancelButton() const;

protected:
    std::unique_ptr<Ui::FeedbackWindow> m_ui;
    bool m_isCallFeedback = false;
};

class CallFeedbackWindowController : public FeedbackWindowController {
    Q_OBJECT

public:
    explicit CallFeedbackWindowController(const QString& callId, QWidget* parent = nullptr);

    QString callId() const { return m_callId; }
    QJsonObject feedbackDataOnForm() const override;
    void ratingSliderValueChanged();

    QSlider* ratingSlider() const;
    QLabel* ratingSliderLabel() const;
    QLabel* ratingSliderValueLabel() const;

private:
    QString m_callId;
};

class AnonymousFeedbackWindowController : public FeedbackWindowController {
    Q_OBJECT

public:
    explicit AnonymousFeedbackWindowController(QWidget* parent = nullptr);

    QJsonObject feedbackDataOnForm() const override;
    void controlTextDidChange();

    QLineEdit* emailAddress() const;
    QLabel* emailLabel() const;

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace kivo
