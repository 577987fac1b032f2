// The feedback upload as the service receives it: always multipart form data, the mapped fields at
// the top level, the codec names of the settings store by default and the gzip file of the logs
// only when there are logs.

#include "common/Models/Account/Feedback.h"

#include "common/Categories/DataCompression.h"
#include "tests/support/AccountTestSupport.h"

#include <QJsonArray>

namespace kivo::test {
namespace feedback_test {

// Answers the feedback route for every test and gives the settings store two different codecs. The
// tests send a Feedback, then read the recorded request back through fieldsOf, which splits the
// multipart form into text fields and file parts.
class FeedbackTest : public AccountRecordTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first because the lines below already use the settings store and
        // the fake service.
        AccountRecordTest::SetUp();
        // The two codecs differ on purpose: with equal values, a form that swapped microphone and
        // speaker would still pass.
        settings->setMicrophoneCodec(7);
        settings->setSpeakerCodec(8);
        ASSERT_TRUE(service().addRoute("POST", "/feedbacks", Response::json(QJsonObject{{"id", 31}}, 201)));
    }
    // The form fields of the last request by name, and its file parts.
    static QMap<QString, QString> fieldsOf(const FakeRestService::Request& request, QJsonArray* files)
    {
        // A map keeps one value per name, so a field sent twice shows up with its last value only.
        QMap<QString, QString> fields;
        for (const QJsonValue& value : request.parts) {
            const QJsonObject part = value.toObject();
            // A part counts as a file as soon as it carries a filename; the rest are read as text
            // and keyed by their name.
            if (part.value("filename").isString())
                files->append(part);
            else
                fields.insert(part.value("name").toString(), part.value("body").toString());
        }
        return fields;
    }
};

TEST_F(FeedbackTest, SentAsMultipartWithTheLogsFileOnlyWhenThereAreLogs)
{
    // The logs are compressed before they are handed over, since setLogData gets the gzip bytes
    // themselves.
    const QByteArray logs = gzip("05/01/2024 10:22:33.123+0000 [INFO] (1): one line\n");
    struct Case {
        const char* name;
        QByteArray logData;
    };
    const Case cases[] = {{"without logs", QByteArray()}, {"with logs", logs}};
    for (const Case& c : cases) {
        // Each case starts from a reset service, so the request count below covers this case
        // alone; the route is then registered again.
        ASSERT_TRUE(service().reset());
        ASSERT_TRUE(service().addRoute("POST", "/feedbacks", Response::json(QJsonObject{{"id", 31}}, 201)));
        auto feedback = std::make_shared<Feedback>();
        feedback->setComments("The call froze");
        feedback->setCallId("call-9");
        feedback->setCallRating("2");
        feedback->setLogData(c.logData);
        SaveOutcome outcome;
        feedback->saveWithSuccess(outcome.success(), outcome.failure());
        // The save answers later through a callback. Waiting for either outcome lets a failure end
        // the wait at once, and the next line then tells success from failure.
        ASSERT_TRUE(waitUntil([&] { return outcome.calls() > 0; })) << c.name;
        EXPECT_EQ(outcome.successes, 1) << c.name;
        // The new record takes its id from the 201 answer, here 31.
        EXPECT_EQ(feedback->modelId(), 31) << c.name;

        const QList<FakeRestService::Request> requests = service().requests();
        ASSERT_EQ(requests.size(), 1) << c.name;
        EXPECT_EQ(requests[0].method + " " + requests[0].path, "POST /feedbacks");
        EXPECT_TRUE(requests[0].header("Content-Type").startsWith("multipart/form-data; boundary=")) << c.name;
        QJsonArray files;
        const QMap<QString, QString> fields = fieldsOf(requests[0], &files);
        EXPECT_EQ(fields.value("comments"), "The call froze") << c.name;
        EXPECT_EQ(fields.value("call_id"), "call-9") << c.name;
        EXPECT_EQ(fields.value("call_rating"), "2") << c.name;
        // Unset codecs are the settings store's.
        EXPECT_EQ(fields.value("mic_codec"), settings->micCodecString()) << c.name;
        EXPECT_EQ(fields.value("spk_codec"), settings->speakerCodecString()) << c.name;
        // Without this check, two empty names would satisfy the comparisons above.
        EXPECT_FALSE(fields.value("mic_codec").isEmpty());
        EXPECT_NE(fields.value("mic_codec"), fields.value("spk_codec"));
        // The logs may travel only as a file part, so their name must not turn up among the text
        // fields in either case.
        EXPECT_FALSE(fields.contains("feedback[client_logs]")) << c.name;
        if (c.logData.isEmpty()) {
            EXPECT_TRUE(files.isEmpty()) << c.name;
            continue;
        }
        ASSERT_EQ(files.size(), 1) << c.name;
        const QJsonObject file = files.first().toObject();
        EXPECT_EQ(file.value("name"), "feedback[client_logs]");
        EXPECT_EQ(file.value("filename"), "client_logs.gz");
        EXPECT_EQ(file.value("contentType"), "application/x-gzip");
        // The file body is recorded in base64 because it is binary. Comparing it with the same
        // gzip bytes shows that the upload neither changes the data nor compresses it a second
        // time.
        EXPECT_EQ(QByteArray::fromBase64(file.value("bodyBase64").toString().toLatin1()), logs);
    }
}

TEST_F(FeedbackTest, SubmittedFormsAreSavedAndNoFormSendsNothing)
{
    const auto delegate = std::make_shared<DravoModelDelegate>();
    // No form gives a null result, and the count of one request further down shows that this call
    // sent nothing either.
    EXPECT_EQ(Feedback::submitForm(std::nullopt, delegate), nullptr);

    // Codecs given in the form are kept; the email of someone not signed in goes along.
    const auto feedback = Feedback::submitForm(
        QJsonObject{{"comments", "Great"}, {"spk_codec", "speex"}, {"mic_codec", "pcm"}, {"email", "ana@kivo.example"}},
        delegate);
    ASSERT_TRUE(feedback);
    EXPECT_EQ(feedback->delegate(), delegate);
    ASSERT_TRUE(waitForRequests(1));
    // Settling after the first request gives a stray second one time to arrive, so that the size
    // check can catch it.
    EXPECT_TRUE(settle());
    const QList<FakeRestService::Request> requests = service().requests();
    ASSERT_EQ(requests.size(), 1);
    QJsonArray files;
    const QMap<QString, QString> fields = fieldsOf(requests[0], &files);
    EXPECT_EQ(fields.value("comments"), "Great");
    EXPECT_EQ(fields.value("spk_codec"), "speex");
    EXPECT_EQ(fields.value("mic_codec"), "pcm");
    EXPECT_EQ(fields.value("email"), "ana@kivo.example");
    EXPECT_TRUE(files.isEmpty());
}

} // namespace feedback_test
} // namespace kivo::test
