/*
 * Supplies the parts of a feedback upload: the mapping names the form fields, the file block adds
 * the compressed logs, and submitForm() makes a record from a form and saves it. Both codec
 * properties share one lazy getter that falls back to the settings store and keeps the name it
 * got, so a codec set before the first read wins.
 */
#include "common/Models/Account/Feedback.h"

#include "common/Models/Rest/MultipartFormData.h"
#include "common/Utilities/DravoSettings.h"

namespace kivo {

QString Feedback::speakerCodec() const
{
    return storedOrCurrentCodec(&Feedback::m_speakerCodec, &DravoSettings::speakerCodecString);
}

void Feedback::setSpeakerCodec(const QString& speakerCodec)
{
    std::lock_guard lock(propertyMutex());
    m_speakerCodec = speakerCodec;
}

QString Feedback::micCodec() const
{
    return storedOrCurrentCodec(&Feedback::m_micCodec, &DravoSettings::micCodecString);
}

void Feedback::setMicCodec(const QString& micCodec)
{
    std::lock_guard lock(propertyMutex());
    m_micCodec = micCodec;
}

QString Feedback::storedOrCurrentCodec(QString Feedback::*field, QString (DravoSettings::*current)() const) const
{
    {
        std::lock_guard lock(propertyMutex());
        // Only a null string counts as unset. An empty, non-null name is returned as it stands,
        // and setting a null string makes the next read ask the settings store again.
        if (!(this->*field).isNull())
            return this->*field;
    }
    // Asked with the property mutex released, so that the settings store's code does not run under
    // this record's lock.
    const QString name = (DravoSettings::settings().get()->*current)();
    // The getters are const for the property table; keeping the settings store's name is the one
    // change they make.
    std::lock_guard lock(propertyMutex());
    // The field is checked a second time because a setter or another reader may have filled it
    // while the lock was released; the name already there is then kept and returned.
    QString& kept = const_cast<Feedback*>(this)->*field;
    if (kept.isNull())
        kept = name;
    return kept;
}

ObjectMapping Feedback::objectMapping() const
{
    ObjectMapping mapping = DravoModel::objectMapping();
    mapping.addAttributeMappings({
        {"comments", "comments"},
        {"spk_codec", "speakerCodec"},
        {"call_id", "callId"},
        {"call_rating", "callRating"},
        {"mic_codec", "micCodec"},
        {"email", "email"},
    });
    return mapping;
}

DravoModel::AppendFileDataBlock Feedback::appendFileDataBlock() const
{
    const QByteArray logs = logData();
    // The block holds its own copy of the logs, so a later setLogData() does not change what it
    // appends. Logs that are empty but not null still make a part.
    return [logs](MultipartFormData& formData) {
        if (!logs.isNull())
            formData.appendPartWithFileData(logs, QStringLiteral("feedback[client_logs]"),
                                            QStringLiteral("client_logs.gz"), QStringLiteral("application/x-gzip"));
    };
}

std::shared_ptr<Feedback> Feedback::submitForm(const std::optional<QJsonObject>& form,
                                               std::shared_ptr<DravoModelDelegate> delegate)
{
    if (!form)
        return nullptr;
    const std::shared_ptr<Feedback> feedback = modelWithDictionary(*form);
    if (!feedback)
        return nullptr;
    // Set before save(), so that the delegate is in place for the result.
    feedback->setDelegate(std::move(delegate));
    feedback->save();
    return feedback;
}

} // namespace kivo
