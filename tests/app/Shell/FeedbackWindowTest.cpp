// The feedback windows against the fake service: when Send is enabled, what each window sends as
// its multipart form, the remembered e-mail address, and Cancel discarding the comment.

#include "app/Shell/FeedbackWindowController.h"

#include "common/Models/Account/Session.h"
#include "platform/UserDefaults.h"
#include "tests/support/AccountTestSupport.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

namespace kivo::test {
namespace feedback_window_test {

// Drives the three feedback windows through their own widgets and checks what reaches the fake
// service. Setup routes POST /feedbacks to a 201 answer and clears the remembered address, which
// is stored outside the windows and would carry over between tests. A test fills in a window and
// clicks Send, then sentFields() waits for the request and splits its parts into text fields and
// file names. That helper expects one request in total, so it suits a single Send per test.
class FeedbackWindowTest : public AccountRecordTest {
protected:
    void SetUp() override
    {
        AccountRecordTest::SetUp();
        ASSERT_TRUE(service().addRoute("POST", "/feedbacks", Response::json(QJsonObject{{"id", 3}}, 201)));
        UserDefaults::standardUserDefaults().removeObjectForKey(kFeedbackEmailKey);
    }
    // The fields and the names of the file parts of the one request sent.
    QMap<QString, QString> sentFields(QStringList* files = nullptr)
    {
        // Sending is asynchronous, so the list of requests means nothing until one has arrived.
        EXPECT_TRUE(waitForRequests(1));
        const QList<FakeRestService::Request> requests = service().requests();
        EXPECT_EQ(requests.size(), 1);
        QMap<QString, QString> fields;
        // EXPECT failures do not stop the function, so without this return a missing request would
        // lead to requests[0] on an empty list.
        if (requests.isEmpty())
            return fields;
        EXPECT_EQ(requests[0].method + " " + requests[0].path, "POST /feedbacks");
        for (const QJsonValue& value : requests[0].parts) {
            const QJsonObject part = value.toObject();
            // A string filename marks a file part. It is kept as "name:filename", for example
            // "feedback[client_logs]:client_logs.gz", and stays out of the returned map.
            if (part.value("filename").isString()) {
                if (files)
                    files->append(part.value("name").toString() + ":" + part.value("filename").toString());
            } else {
                fields.insert(part.value("name").toString(), part.value("body").toString());
            }
        }
        return fields;
    }
};

TEST_F(FeedbackWindowTest, SendNeedsACommentOrTheLogsExceptForCallFeedback)
{
    FeedbackWindowController window;
    CallFeedbackWindowController call("77");
    // enabled is for the plain window and callEnabled for the call window, which is true in each
    // row.
    struct Case {
        const char* comment;
        bool logs;
        bool enabled;
        bool callEnabled;
    };
    // Blanks, tabs and line breaks alone count as no comment, while "  it froze " counts despite
    // its outer spaces. Ticking the logs is enough without any text.
    const Case cases[] = {
        {"", false, false, true},           {" \n\t\n ", false, false, true}, {"", true, true, true},
        {"  it froze ", false, true, true}, {"ok", true, true, true},
    };
    for (const Case& c : cases) {
        // Both windows live through all the rows, so each row sets both inputs anew. The cast
        // gives the braced list one element type, which the loop needs to deduce it.
        for (FeedbackWindowController* w : {&window, static_cast<FeedbackWindowController*>(&call)}) {
            w->attachLogsButton()->setChecked(c.logs);
            w->feedbackTextView()->setPlainText(c.comment);
        }
        EXPECT_EQ(window.sendButton()->isEnabled(), c.enabled) << '"' << c.comment << "\" logs " << c.logs;
        EXPECT_EQ(call.sendButton()->isEnabled(), c.callEnabled) << '"' << c.comment << "\" logs " << c.logs;
    }
    EXPECT_EQ(window.windowTitle(), "Send Feedback");
    EXPECT_EQ(call.windowTitle(), "Call Feedback");
}

TEST_F(FeedbackWindowTest, SendPostsTheCommentAsTypedWithTheLogsAndCancelDiscardsIt)
{
    FeedbackWindowController window;
    window.show();
    window.feedbackTextView()->setPlainText("  The video froze \n");
    window.attachLogsButton()->setChecked(true);
    QTest::mouseClick(window.sendButton(), Qt::LeftButton);
    QStringList files;
    const QMap<QString, QString> fields = sentFields(&files);
    // Surrounding blanks matter only for enabling Send. The text itself goes out untrimmed, with
    // its two leading spaces and the final line break.
    EXPECT_EQ(fields.value("comments"), "  The video froze \n");
    EXPECT_EQ(fields.value("spk_codec"), settings->speakerCodecString());
    EXPECT_EQ(fields.value("mic_codec"), settings->micCodecString());
    EXPECT_FALSE(fields.contains("call_id"));
    EXPECT_EQ(files, QStringList{"feedback[client_logs]:client_logs.gz"});
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.feedbackTextView()->toPlainText().isEmpty());
    EXPECT_TRUE(window.attachLogsButton()->isChecked()) << "the log box keeps its state";

    // The same window is shown again, so this part also covers a window reused after a Send.
    window.show();
    window.feedbackTextView()->setPlainText("never mind");
    QTest::mouseClick(window.cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.feedbackTextView()->toPlainText().isEmpty());
    // A request wrongly started by Cancel could arrive late, so the count is read only after
    // settling. The 1 is the earlier Send.
    EXPECT_TRUE(settle());
    EXPECT_EQ(service().requests().size(), 1);
}

TEST_F(FeedbackWindowTest, ARatingAloneIsSentWithTheCallId)
{
    CallFeedbackWindowController window("4711");
    window.show();
    EXPECT_EQ(window.ratingSliderLabel()->text(), "How would you rate the call?");
    window.ratingSlider()->setValue(2);
    EXPECT_EQ(window.ratingSliderValueLabel()->text(), "2");
    // A click on a disabled button does nothing, and sentFields() would then wait for a request
    // that never comes.
    ASSERT_TRUE(window.sendButton()->isEnabled());
    QTest::mouseClick(window.sendButton(), Qt::LeftButton);
    QStringList files;
    const QMap<QString, QString> fields = sentFields(&files);
    EXPECT_EQ(fields.value("call_rating"), "2");
    EXPECT_EQ(fields.value("call_id"), "4711");
    EXPECT_EQ(fields.value("comments"), "");
    EXPECT_TRUE(files.isEmpty());
}

TEST_F(FeedbackWindowTest, CustomerCareRemembersTheAddressAndSendsIt)
{
    {
        // The inner scope destroys this window without Send or Cancel, so only the typing itself
        // can have stored the address.
        AnonymousFeedbackWindowController window;
        window.show();
        EXPECT_EQ(window.windowTitle(), "Contact Customer Care");
        EXPECT_TRUE(window.emailAddress()->text().isEmpty());
        QTest::keyClicks(window.emailAddress(), "ana@work.example");
    }
    // Kept at every change, beyond the window's life.
    EXPECT_EQ(UserDefaults::standardUserDefaults().stringForKey(kFeedbackEmailKey), "ana@work.example");

    AnonymousFeedbackWindowController window;
    window.show();
    EXPECT_EQ(window.emailAddress()->text(), "ana@work.example");
    // The address has 16 characters, so the cursor stands behind the last one and further typing
    // appends instead of replacing.
    EXPECT_EQ(window.emailAddress()->cursorPosition(), 16);
    EXPECT_FALSE(window.emailAddress()->hasSelectedText());
    // Clearing is a change like any other: it overwrites the stored address, as the last check
    // shows.
    window.emailAddress()->clear();
    window.feedbackTextView()->setPlainText("I cannot sign in");
    QTest::mouseClick(window.sendButton(), Qt::LeftButton);
    const QMap<QString, QString> fields = sentFields();
    EXPECT_EQ(fields.value("email"), "");
    // value() gives an empty string for a missing key too, so this line is what proves that the
    // empty field is sent.
    EXPECT_TRUE(fields.contains("email"));
    EXPECT_EQ(fields.value("comments"), "I cannot sign in");
    EXPECT_EQ(UserDefaults::standardUserDefaults().stringForKey(kFeedbackEmailKey), "");
}

} // namespace feedback_window_test
} // namespace kivo::test
