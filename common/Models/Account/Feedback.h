#pragma once

// A user's comments, call rating and codec settings, sent to the service in one multipart POST to
// "/feedbacks", with the recent log files attached as a gzip file when there are any. The
// feedback and call-rating windows fill and save it; so does the answer to the service's request
// for client logs, silently.
//
// The form fields are the record's mapped keys at the top level; the file part, when `logData` is
// set, is "feedback[client_logs]" named "client_logs.gz" of type "application/x-gzip". Saving a
// new record always sends multipart form data, with the fields alone when there are no logs.
// Main thread, like every record.

#include "common/Models/Base/DravoModel.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>

namespace kivo {

class DravoSettings;

class Feedback : public DravoModel {
    KIVO_MODEL(Feedback, DravoModel)

public:
    KIVO_PROPERTY(QString, comments, setComments)
    // While unset, reading it takes (and keeps) the settings store's speaker codec name.
    QString speakerCodec() const;
    void setSpeakerCodec(const QString& speakerCodec);
    KIVO_PROPERTY_STORAGE(QString, speakerCodec, speakerCodec, setSpeakerCodec)
    KIVO_PROPERTY(QString, callId, setCallId)
    KIVO_PROPERTY(QString, callRating, setCallRating)
    // While unset, reading it takes (and keeps) the settings store's microphone codec name.
    QString micCodec() const;
    void setMicCodec(const QString& micCodec);
    KIVO_PROPERTY_STORAGE(QString, micCodec, micCodec, setMicCodec)
    // The sender's e-mail, for feedback sent before sign-in.
    KIVO_PROPERTY(QString, email, setEmail)
    // The compressed log files, or nothing.
    KIVO_PROPERTY(QByteArray, logData, setLogData)

    QString resourcePath() const override { return QStringLiteral("/feedbacks"); }
    // The base keys, "comments", "spk_codec", "call_id", "call_rating", "mic_codec" and "email".
    ObjectMapping objectMapping() const override;
    // Appends the log file part when there are logs.
    AppendFileDataBlock appendFileDataBlock() const override;

    // A record made from `form` (JSON keys to values), with `delegate` as its delegate, saved at
    // once. Nothing is made or sent without a form or when no record can be made from it.
    static std::shared_ptr<Feedback> submitForm(const std::optional<QJsonObject>& form,
                                                std::shared_ptr<DravoModelDelegate> delegate);

private:
    // The codec name stored in `field`, else the settings store's `current` one, kept from then on.
    QString storedOrCurrentCodec(QString Feedback::*field, QString (DravoSettings::*current)() const) const;
};

} // namespace kivo
