/*
 * Gives tests small records that differ from the model base in chosen points: mappings, root keys,
 * PUT saves, path placeholders, uploads, error handling and push. The classes override
 * DravoModel's virtual methods and leave the requests to it; counters and flags such as
 * closeActionsSent record what ran, for a test to read afterwards. Each class has KIVO_MODEL in
 * its body and KIVO_DEFINE_MODEL_INLINE after it. TestProfile stands before TestCall, which refers
 * to it.
 */
#pragma once

// Record classes of the model base's tests, declared the way the application's records are.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Rest/MultipartFormData.h"

#include <QDateTime>
#include <QStringList>
#include <QVariantMap>

namespace kivo::test {

class TestProfile : public DravoModel {
    KIVO_MODEL(TestProfile, DravoModel)
public:
    KIVO_PROPERTY(QString, firstName, setFirstName)
    KIVO_PROPERTY(QString, lastName, setLastName)

    QString resourcePath() const override { return QStringLiteral("/profiles"); }
    ObjectMapping objectMapping() const override
    {
        // Starting from the base's mapping keeps whatever DravoModel maps itself; a fresh
        // ObjectMapping would lose it.
        ObjectMapping mapping = DravoModel::objectMapping();
        mapping.addAttributeMappings({{"first_name", "firstName"}, {"last_name", "lastName"}});
        return mapping;
    }
};
KIVO_DEFINE_MODEL_INLINE(TestProfile)

class TestCall : public DravoModel {
    KIVO_MODEL(TestCall, DravoModel)
public:
    KIVO_PROPERTY(QString, title, setTitle)
    KIVO_PROPERTY_ACCESSORS(bool, ongoing, isOngoing, setOngoing)
    KIVO_PROPERTY(int, participantCount, setParticipantCount)
    KIVO_PROPERTY(double, volume, setVolume)
    KIVO_PROPERTY(std::optional<qint64>, profileId, setProfileId)
    KIVO_PROPERTY(QDateTime, startedAt, setStartedAt)
    KIVO_PROPERTY(QStringList, features, setFeatures)
    KIVO_PROPERTY(QVariantMap, settings, setSettings)
    KIVO_PROPERTY(std::shared_ptr<TestProfile>, owner, setOwner)
    KIVO_PROPERTY(QList<std::shared_ptr<TestProfile>>, participants, setParticipants)

    QString resourcePath() const override { return QStringLiteral("/calls"); }
    // Only the request's root key is set here; the response's is left to the base, whereas
    // TestProfileSettings names both.
    QString requestRootKeyPath() const override { return QStringLiteral("call"); }
    ObjectMapping objectMapping() const override
    {
        ObjectMapping mapping = DravoModel::objectMapping();
        // The left text is the key in the data, the right one the property's name; "ongoing?"
        // shows that a key need not be a valid C++ name.
        mapping.addAttributeMappings({{"title", "title"},
                                      {"ongoing?", "ongoing"},
                                      {"participant_count", "participantCount"},
                                      {"volume", "volume"},
                                      {"profile_id", "profileId"},
                                      {"started_at", "startedAt"},
                                      {"features", "features"},
                                      {"settings", "settings"}});
        mapping.addRelationshipMapping(QStringLiteral("owner"), QStringLiteral("owner"),
                                       TestProfile::staticModelClass());
        return mapping;
    }
    ObjectMapping responseMapping() const override
    {
        ObjectMapping mapping = DravoModel::responseMapping();
        // objectMapping() carries owner but not participants, so the list is added to the
        // response's mapping alone.
        mapping.addRelationshipMapping(QStringLiteral("participants"), QStringLiteral("participants"),
                                       TestProfile::staticModelClass());
        return mapping;
    }
};
KIVO_DEFINE_MODEL_INLINE(TestCall)

// A record whose setter does more than store: mappings and merges must not go through it.
class TestTodo : public DravoModel {
    KIVO_MODEL(TestTodo, DravoModel)
public:
    bool isClosed() const
    {
        std::lock_guard lock(propertyMutex());
        return m_closed;
    }
    void setClosed(const bool& closed)
    {
        {
            // The lock covers only the store; the counter below is raised after its release and is
            // not guarded by it.
            std::lock_guard lock(propertyMutex());
            m_closed = closed;
        }
        // Counts calls, not changes: setClosed(true) twice gives 2. A mapping or merge that
        // bypasses the setter leaves the count as it was, which is how a test tells the two routes
        // apart.
        ++closeActionsSent;
    }
    KIVO_PROPERTY_STORAGE(bool, closed, isClosed, setClosed)

    int closeActionsSent = 0;

    ObjectMapping objectMapping() const override
    {
        ObjectMapping mapping = DravoModel::objectMapping();
        mapping.addAttributeMappings({{"closed?", "closed"}});
        return mapping;
    }
};
KIVO_DEFINE_MODEL_INLINE(TestTodo)

// A record that nests records of its own class.
class TestNode : public DravoModel {
    KIVO_MODEL(TestNode, DravoModel)
public:
    KIVO_PROPERTY(std::shared_ptr<TestNode>, parent, setParent)

    ObjectMapping objectMapping() const override
    {
        ObjectMapping mapping = DravoModel::objectMapping();
        // Hands over the class, not a finished mapping: calling objectMapping() here for the
        // parent would recurse without end.
        mapping.addRelationshipMapping(QStringLiteral("parent"), QStringLiteral("parent"),
                                       TestNode::staticModelClass());
        return mapping;
    }
};
KIVO_DEFINE_MODEL_INLINE(TestNode)

// Saved with PUT on its bare path, also when new; the answer comes under a root key.
class TestProfileSettings : public DravoModel {
    KIVO_MODEL(TestProfileSettings, DravoModel)
public:
    KIVO_PROPERTY(std::optional<qint64>, profileId, setProfileId)
    KIVO_PROPERTY(QString, locale, setLocale)

    QString resourcePath() const override { return QStringLiteral("/profile_settings/:profileId"); }
    QString requestRootKeyPath() const override { return QStringLiteral("profile_setting"); }
    QString responseRootKeyPath() const override { return QStringLiteral("profile_setting"); }
    bool isServerPutAction() const override { return true; }
    ObjectMapping objectMapping() const override
    {
        ObjectMapping mapping = DravoModel::objectMapping();
        // The data's key is profile_id, but the placeholder in resourcePath() is spelled like the
        // property, so renaming the property touches both places.
        mapping.addAttributeMappings({{"profile_id", "profileId"}, {"locale", "locale"}});
        return mapping;
    }
};
KIVO_DEFINE_MODEL_INLINE(TestProfileSettings)

// A record whose path holds a text of the record.
class TestVanityName : public DravoModel {
    KIVO_MODEL(TestVanityName, DravoModel)
public:
    // This class adds no attribute mapping for the name; it serves here as the path's placeholder.
    KIVO_PROPERTY(QString, name, setName)

    QString resourcePath() const override { return QStringLiteral("/vanity_names/:name"); }
    bool isServerPutAction() const override { return true; }
};
KIVO_DEFINE_MODEL_INLINE(TestVanityName)

// Created with a multipart upload of a file.
class TestUpload : public DravoModel {
    KIVO_MODEL(TestUpload, DravoModel)
public:
    KIVO_PROPERTY(QString, title, setTitle)

    QString resourcePath() const override { return QStringLiteral("/uploads"); }
    QString requestRootKeyPath() const override { return QStringLiteral("upload"); }
    AppendFileDataBlock appendFileDataBlock() const override
    {
        // The block captures nothing, so it does not depend on the record still existing and
        // appends the same part on each run. The seven bytes are plain text, not a real image.
        return [](MultipartFormData& formData) {
            formData.appendPartWithFileData("PNGDATA", QStringLiteral("file"), QStringLiteral("a.png"),
                                            QStringLiteral("image/png"));
        };
    }
    ObjectMapping objectMapping() const override
    {
        ObjectMapping mapping = DravoModel::objectMapping();
        mapping.addAttributeMappings({{"title", "title"}});
        return mapping;
    }
};
KIVO_DEFINE_MODEL_INLINE(TestUpload)

// HTTP 403 on it is an ordinary failure.
class TestRoom : public DravoModel {
    KIVO_MODEL(TestRoom, DravoModel)
public:
    QString resourcePath() const override { return QStringLiteral("/rooms"); }
    bool shouldExcludeFromCommonErrorHandling() const override { return true; }
};
KIVO_DEFINE_MODEL_INLINE(TestRoom)

// Subscribed to its push channel; keeps a sending state while a save is under way.
class TestMessage : public DravoModel {
    KIVO_MODEL(TestMessage, DravoModel)
public:
    KIVO_PROPERTY(QString, text, setText)

    QString resourcePath() const override { return QStringLiteral("/messages"); }
    bool isPushEnabled() const override { return true; }
    ObjectMapping objectMapping() const override
    {
        ObjectMapping mapping = DravoModel::objectMapping();
        mapping.addAttributeMappings({{"text", "text"}});
        return mapping;
    }
    // Replaces the base's version without calling it, so a call only raises the count.
    void unsubscribe() override { ++unsubscribeCalls; }

    void send()
    {
        // Set before the save starts, so that a callback running within the call would not have
        // its false overwritten.
        sending = true;
        // Both callbacks hold a bare this and do not themselves keep the message alive; it has to
        // exist when either runs.
        saveWithSuccess([this](const ModelPtr&, const ModelList&) { sending = false; },
                        [this](const DravoModelError&) { sending = false; });
    }

    int unsubscribeCalls = 0;
    bool sending = false;
    std::optional<DravoModelError> consumedError;

protected:
    // Clears sending just as the callbacks of send() do, so an error reported through this hook
    // does not leave the message looking as if its save were still under way. consumedError is
    // empty until the first such error, then holds the latest one; send() does not reset it.
    void commonErrorHandlingDidConsumeError(const DravoModelError& error) override
    {
        sending = false;
        consumedError = error;
    }
};
KIVO_DEFINE_MODEL_INLINE(TestMessage)

} // namespace kivo::test
