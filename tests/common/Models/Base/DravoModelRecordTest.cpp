// Records as values: the property table, get/set by name, mapping to and from JSON, merge, copy
// and keyed archiving.

#include "common/Models/Base/DravoModel.h"
#include "platform/KeyedArchiver.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestRecords.h"

#include <gtest/gtest.h>

#include <QCborMap>
#include <QCborValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

namespace kivo::test {
namespace dravo_model_record_test {

// Text that is not valid JSON gives an empty object rather than an error, so a slip in a literal
// shows up as missing fields in the test that uses it.
QJsonObject parse(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Without the last argument the record has no lock version, which the comparison and merge tests
// use as a case of its own.
std::shared_ptr<TestProfile> profile(qint64 id, const QString& firstName, std::optional<qint64> lockVersion = {})
{
    auto record = std::make_shared<TestProfile>();
    record->setModelId(id);
    record->setFirstName(firstName);
    record->setLockVersion(lockVersion);
    return record;
}

TEST(DravoModelRecordTest, PropertyTableListsBaseFieldsFirstInDeclarationOrder)
{
    QStringList names;
    // Walks the table as the class reports it, so the order is part of what is checked.
    for (const PropertyInfo* info : TestCall::staticModelClass().properties())
        names.append(info->name);
    // The first six names come from DravoModel and the rest from TestCall. The archive test
    // expects its keys to begin in this same order.
    EXPECT_EQ(names,
              (QStringList{"modelId", "uuid", "createdAt", "updatedAt", "channel", "lockVersion", "title", "ongoing",
                           "participantCount", "volume", "profileId", "startedAt", "features", "settings", "owner",
                           "participants"}));
    // Compares addresses: looking a class up by name must lead to the one ModelClass object of
    // that class, not to an equal copy.
    EXPECT_EQ(ModelClass::named("TestCall"), &TestCall::staticModelClass());
    EXPECT_EQ(TestCall::staticModelClass().superclass(), &DravoModel::staticModelClass());
    EXPECT_TRUE(TestCall::staticModelClass().isSubclassOf(DravoModel::staticModelClass()));
    EXPECT_FALSE(DravoModel::staticModelClass().isSubclassOf(TestCall::staticModelClass()));
}

// Writes by name and reads through the getters, then the other way round, so that both routes have
// to reach the same fields.
TEST(DravoModelRecordTest, GetAndSetByNameAndKeyPath)
{
    auto call = std::make_shared<TestCall>();
    call->setValue(QStringLiteral("Standup"), "title");
    call->setValue(true, "ongoing");
    call->setValue(QStringLiteral("42"), "participantCount"); // numbers may come as text
    call->setValue(7, "modelId");
    call->setOwner(profile(3, "Mira"));

    EXPECT_EQ(call->title(), "Standup");
    EXPECT_TRUE(call->isOngoing());
    EXPECT_EQ(call->participantCount(), 42);
    EXPECT_EQ(call->modelId(), 7);
    EXPECT_EQ(call->valueForKey("title").toString(), "Standup");
    EXPECT_EQ(call->valueForKeyPath("owner.firstName").toString(), "Mira");
    EXPECT_EQ(call->valueForKeyPath("owner.modelId").toLongLong(), 3);

    // The path is followed to the held owner and the last part is set there, so the existing
    // record changes in place.
    call->setValueForKeyPath(QStringLiteral("Wren"), "owner.firstName");
    EXPECT_EQ(call->owner()->firstName(), "Wren");

    // No value clears an optional field; a nested key path through nothing reads nothing.
    call->setValue(QVariant(), "modelId");
    // Clearing the id makes the record new again, because isNew() goes by the id.
    EXPECT_TRUE(call->isNew());
    call->setOwner(nullptr);
    // A broken path gives an invalid QVariant, which differs from a valid one that holds an empty
    // text.
    EXPECT_FALSE(call->valueForKeyPath("owner.firstName").isValid());
}

TEST(DravoModelRecordTest, MisuseByNameIsLoggedAndChangesNothing)
{
    LogCapture log;
    auto call = std::make_shared<TestCall>();
    // Gives the record an id so that the expected log lines can name it as TestCall/5.
    call->setModelId(5);
    call->setParticipantCount(3);

    call->setValue(QStringLiteral("x"), "noSuchField");
    EXPECT_EQ(log.count(log::Level::Error, "setting undefined keyPath noSuchField in TestCall/5"), 1);

    EXPECT_FALSE(call->valueForKey("noSuchField").isValid());
    EXPECT_EQ(log.count(log::Level::Error, "getting undefined key noSuchField in TestCall/5"), 1);

    // The count is a plain number with no empty state, so "no value" is refused and the 3 stays.
    // An optional field such as modelId accepts the same call and is cleared.
    call->setValue(QVariant(), "participantCount");
    EXPECT_EQ(call->participantCount(), 3);
    EXPECT_EQ(log.count(log::Level::Error, "setting key participantCount to nil"), 1);

    // Three values that do not fit their fields: a text that is no number, a map for a text, and a
    // single record where a list of records belongs.
    call->setValue(QStringLiteral("many"), "participantCount");
    call->setValue(QVariantMap{{"a", 1}}, "title");
    call->setValue(QVariant::fromValue(ModelPtr(profile(1, "Mira"))), "participants");
    EXPECT_EQ(call->participantCount(), 3);
    EXPECT_TRUE(call->title().isNull());
    EXPECT_TRUE(call->participants().isEmpty());

    // The path already fails at its first part, yet the log names it in full, so the caller can be
    // found from the message.
    call->setValueForKeyPath(QStringLiteral("x"), "owner.firstName"); // no owner
    EXPECT_EQ(log.count(log::Level::Error, "setting undefined keyPath owner.firstName"), 1);
}

TEST(DravoModelRecordTest, ResponseMappingReadsServiceJSON)
{
    LogCapture log;
    // Mixes plain values with awkward ones: a count sent as text, a time with an offset and a
    // fraction, a null date, a bare 17 among the participants, and a key that no field maps.
    const QJsonObject json = parse(R"({
        "id": 12, "uuid": "c-12", "lock_version": 4, "channel": "calls-12",
        "created_at": "2014-03-20T18:24:22Z", "updated_at": "2014-03-20T20:24:22.250+02:00",
        "title": "Standup", "ongoing?": true, "participant_count": "5", "volume": 0.5,
        "profile_id": 77, "started_at": null, "features": ["alpha", "webinar_feature"],
        "settings": {"mute": true},
        "owner": {"id": 3, "first_name": "Mira", "last_name": "Tessel"},
        "participants": [{"id": 3, "first_name": "Mira"}, 17, {"id": 4, "first_name": "Oskar"}],
        "unknown_key": "ignored"
    })");
    const auto call = TestCall::modelWithDictionary(json);
    ASSERT_TRUE(call);

    EXPECT_EQ(call->modelId(), 12);
    EXPECT_EQ(call->uuid(), "c-12");
    EXPECT_EQ(call->lockVersion(), 4);
    EXPECT_EQ(call->channel(), "calls-12");
    EXPECT_EQ(call->createdAt(), QDateTime(QDate(2014, 3, 20), QTime(18, 24, 22), QTimeZone::utc()));
    // 20:24:22.250 at +02:00 is two hours less in UTC, 18:24:22.250; the milliseconds have to
    // survive the conversion.
    EXPECT_EQ(call->updatedAt(), QDateTime(QDate(2014, 3, 20), QTime(18, 24, 22, 250), QTimeZone::utc()));
    EXPECT_EQ(call->title(), "Standup");
    EXPECT_TRUE(call->isOngoing());
    EXPECT_EQ(call->participantCount(), 5);
    EXPECT_DOUBLE_EQ(call->volume(), 0.5);
    EXPECT_EQ(call->profileId(), 77);
    EXPECT_FALSE(call->startedAt().isValid());
    EXPECT_EQ(call->features(), (QStringList{"alpha", "webinar_feature"}));
    EXPECT_EQ(call->settings().value("mute").toBool(), true);
    ASSERT_TRUE(call->owner());
    EXPECT_EQ(call->owner()->lastName(), "Tessel");
    ASSERT_EQ(call->participants().size(), 2); // the element that is not an object is skipped
    EXPECT_EQ(call->participants()[1]->firstName(), "Oskar");
    // Exactly one warning, for the 17. The unknown key must not cause another one of this kind.
    EXPECT_EQ(log.count(log::Level::Warning, "not an object"), 1);

    // A second answer maps into the same record: absent keys stay, null clears, misfits are
    // logged and leave the field alone.
    QString error;
    // The mapping reports success even though two of the values do not fit: a misfit costs its own
    // field, not the whole answer.
    ASSERT_TRUE(call->responseMapping().mapObject(parse(R"({"title": null, "participant_count": [1],
                                                            "ongoing?": "false", "owner": 5})"),
                                                  *call, &error));
    EXPECT_TRUE(call->title().isNull());
    // The list [1] is not unwrapped into a number, so the 5 from the first answer stays.
    EXPECT_EQ(call->participantCount(), 5);
    // The text "false" is read as the boolean it spells; treating any non-empty text as true would
    // fail here.
    EXPECT_FALSE(call->isOngoing());
    EXPECT_EQ(call->uuid(), "c-12");
    // A bare 5 is no object, so the owner from the first answer stays in place.
    EXPECT_EQ(call->owner()->firstName(), "Mira");
    EXPECT_EQ(log.count(log::Level::Error, "setting key participantCount in TestCall/12"), 1);
}

TEST(DravoModelRecordTest, ChannelFallsBackToUuid)
{
    auto call = std::make_shared<TestCall>();
    call->setUuid("u-1");
    // The getter falls back to the uuid while no channel is set; one set explicitly then takes
    // precedence, as the next lines show.
    EXPECT_EQ(call->channel(), "u-1");
    call->setChannel("c-1");
    EXPECT_EQ(call->channel(), "c-1");
}

TEST(DravoModelRecordTest, RequestMappingWritesOnlyFieldsWithValues)
{
    auto call = std::make_shared<TestCall>();
    call->setTitle("Standup");
    // The time has no milliseconds of its own, but the expected text carries .000 and a Z, so the
    // written format is fixed.
    call->setStartedAt(QDateTime(QDate(2024, 1, 5), QTime(9, 30), QTimeZone::utc()));
    call->setOwner(profile(3, "Mira"));
    call->setCreatedAt(QDateTime::currentDateTimeUtc()); // received only, never sent

    const QJsonObject json = call->requestMapping().serialize(*call);
    EXPECT_EQ(json.value("title").toString(), "Standup");
    EXPECT_EQ(json.value("started_at").toString(), "2024-01-05T09:30:00.000Z");
    EXPECT_EQ(json.value("ongoing?"), QJsonValue(false)); // scalars always have a value
    EXPECT_EQ(json.value("participant_count"), QJsonValue(0));
    EXPECT_EQ(json.value("owner").toObject().value("first_name").toString(), "Mira");
    // The owner is written as a nested object through its own mapping, including its id.
    EXPECT_EQ(json.value("owner").toObject().value("id").toInt(), 3);
    // Keys are absent for different reasons: most have no value here, the participants list is
    // empty, and created_at is left out although it was set.
    for (const char* absent : {"id", "uuid", "lock_version", "profile_id", "created_at", "channel", "participants"})
        EXPECT_FALSE(json.contains(absent)) << absent;
}

TEST(DravoModelRecordTest, ResourcePathFillsAndEscapesKeyPathSegments)
{
    auto call = std::make_shared<TestCall>();
    call->setModelId(12);
    // A null path selects the default path of the class.
    EXPECT_EQ(call->resourcePath(QString()), "/calls");
    // The part after the colon is a property name, not a JSON key, so modelId is replaced with 12.
    EXPECT_EQ(call->resourcePath("/calls/:modelId"), "/calls/12");

    call->setOwner(profile(3, "a/b?c#d e"));
    EXPECT_EQ(call->resourcePath("/profiles/:owner.modelId/calls/:modelId"), "/profiles/3/calls/12");
    // The slash, question mark, hash and space become %2F, %3F, %23 and %20. Unescaped, the slash
    // would start another segment, and the question mark would start the query.
    EXPECT_EQ(call->resourcePath("/by_name/:owner.firstName"), "/by_name/a%2Fb%3Fc%23d%20e");
    // No value: an empty segment, never the neighbour's.
    call->setOwner(nullptr);
    EXPECT_EQ(call->resourcePath("/profiles/:owner.modelId/calls"), "/profiles//calls");
}

TEST(DravoModelRecordTest, IdentityAndVersion)
{
    const auto a = profile(1, "A", 5);
    EXPECT_TRUE(a->isSameModel(a.get()));
    // Identity goes by class and id: the other object has a different name and no version and
    // still counts as the same record.
    EXPECT_TRUE(a->isSameModel(profile(1, "other").get()));
    EXPECT_FALSE(a->isSameModel(profile(2, "A").get()));
    EXPECT_FALSE(a->isSameModel(std::make_shared<TestProfile>().get())); // a new record is nobody
    auto call = std::make_shared<TestCall>();
    call->setModelId(1);
    // Both records have id 1, so the differing class is what separates them.
    EXPECT_FALSE(a->isSameModel(call.get())); // unrelated classes
    EXPECT_FALSE(a->isSameModel(nullptr));

    // Against version 5, a 6 is newer while an equal 5 and a 4 are not. If either side has no
    // version, the receiver counts as newer, as it does against null.
    EXPECT_TRUE(profile(1, "A", 6)->isNewerThan(a.get()));
    EXPECT_FALSE(profile(1, "A", 5)->isNewerThan(a.get()));
    EXPECT_FALSE(profile(1, "A", 4)->isNewerThan(a.get()));
    EXPECT_TRUE(profile(1, "A")->isNewerThan(a.get()));
    EXPECT_TRUE(a->isNewerThan(profile(1, "A").get()));
    EXPECT_TRUE(a->isNewerThan(nullptr));
    // Versions compare as unsigned 32-bit numbers.
    EXPECT_TRUE(profile(1, "A", 0xFFFFFFFF)->isNewerThan(profile(1, "A", 1).get()));
}

TEST(DravoModelRecordTest, MergeTakesNewerCopiesOnly)
{
    auto mine = std::make_shared<TestCall>();
    mine->setModelId(9);
    mine->setLockVersion(2);
    mine->setTitle("old");
    const auto owner = profile(3, "Mira", 1);
    mine->setOwner(owner);

    auto older = std::make_shared<TestCall>();
    older->setModelId(9);
    older->setLockVersion(2);
    older->setTitle("same version");
    // Both sides have version 2. The return value tells the caller that nothing was taken, and the
    // title confirms it.
    EXPECT_FALSE(mine->updateModelPropertiesWithModel(*older));
    EXPECT_EQ(mine->title(), "old");

    auto newer = std::make_shared<TestCall>();
    newer->setModelId(9);
    newer->setLockVersion(3);
    newer->setTitle("new");
    // The nested owner has the same id, 3, and a version of its own that goes from 1 to 2, so it
    // passes the same check as the outer record.
    newer->setOwner(profile(3, "Mira Tessel", 2));
    EXPECT_TRUE(mine->updateModelPropertiesWithModel(*newer));
    EXPECT_EQ(mine->title(), "new");
    EXPECT_EQ(mine->lockVersion(), 3);
    // The same nested record, newer: merged into the one held, not replaced.
    EXPECT_EQ(mine->owner(), owner);
    // Read through the pointer kept from before the merge, so whoever already holds the owner sees
    // the new name too.
    EXPECT_EQ(owner->firstName(), "Mira Tessel");
    // Absent in the copy: absent afterwards.
    EXPECT_TRUE(mine->uuid().isNull());

    // A different nested record replaces the one held.
    auto other = std::make_shared<TestCall>();
    // This copy has no version and therefore counts as newer than the held 3; otherwise the merge
    // would be refused before the owner is looked at.
    other->setModelId(9);
    other->setOwner(profile(4, "Oskar"));
    EXPECT_TRUE(mine->updateModelPropertiesWithModel(*other));
    EXPECT_EQ(mine->owner()->modelId(), 4);
}

TEST(DravoModelRecordTest, MappingAndMergeWriteFieldsWithoutTheSetter)
{
    const auto todo = TestTodo::modelWithDictionary(parse(R"({"id": 1, "closed?": true})"));
    ASSERT_TRUE(todo);
    EXPECT_TRUE(todo->isClosed());
    // The counter goes up when the setter runs its side effect. Zero shows that reading a closed
    // item from the service does not send a close action again.
    EXPECT_EQ(todo->closeActionsSent, 0);

    auto copy = std::static_pointer_cast<TestTodo>(todo->copy());
    EXPECT_TRUE(copy->isClosed());
    EXPECT_EQ(copy->closeActionsSent, 0);

    // The contrast to the two cases above: a write by name is an ordinary change and does trigger
    // the action.
    todo->setValue(false, "closed"); // by name: through the setter
    EXPECT_EQ(todo->closeActionsSent, 1);
}

TEST(DravoModelRecordTest, CopyTakesTheMappedFields)
{
    auto saved = std::make_shared<TestCall>();
    saved->setModelId(12);
    saved->setTitle("Standup");
    saved->setChannel("calls-12");
    saved->setCreatedAt(QDateTime(QDate(2024, 1, 5), QTime(9, 0), QTimeZone::utc()));
    const auto copy = std::static_pointer_cast<TestCall>(saved->copy());
    // Compares the pointers, so the copy has to be a separate object although its fields are
    // equal.
    EXPECT_NE(copy, saved);
    // The id is copied too, so the copy still stands for the same saved record.
    EXPECT_EQ(copy->description(), "TestCall/12");
    EXPECT_EQ(copy->title(), "Standup");
    EXPECT_EQ(copy->channel(), "calls-12");
    EXPECT_EQ(copy->createdAt(), saved->createdAt());

    // A new record is copied by its request mapping: fields only received stay behind.
    auto unsaved = std::make_shared<TestCall>();
    // No id is set here, which is what makes the record new and selects the other way of copying.
    unsaved->setTitle("Draft");
    unsaved->setCreatedAt(QDateTime::currentDateTimeUtc());
    const auto draft = std::static_pointer_cast<TestCall>(unsaved->copy());
    EXPECT_EQ(draft->title(), "Draft");
    EXPECT_FALSE(draft->createdAt().isValid());
    EXPECT_EQ(draft->description(), "TestCall/(null)");
}

TEST(DravoModelRecordTest, KeyedArchiveKeepsEveryFieldBaseKeysFirst)
{
    auto call = std::make_shared<TestCall>();
    call->setModelId(12);
    call->setUuid("c-12");
    call->setCreatedAt(QDateTime(QDate(2024, 1, 5), QTime(9, 0), QTimeZone::utc()));
    call->setChannel("calls-12");
    call->setLockVersion(7);
    call->setTitle("Standup");
    call->setOngoing(true);
    call->setFeatures({"alpha"});
    call->setSettings({{"mute", true}});
    call->setOwner(profile(3, "Mira"));
    // One list with two records, one of them equal to the owner but a separate object, so that
    // both a single relationship and a list go through the archive.
    call->setParticipants({profile(3, "Mira"), profile(4, "Oskar")});

    QString error;
    const QByteArray data = KeyedArchiver::archivedDataWithRootObject(*call, &error);
    ASSERT_FALSE(data.isEmpty()) << error.toStdString();

    // The factory comes from ModelClass and supplies the record classes for the decoder, including
    // those of the nested records.
    const auto decoded =
        KeyedUnarchiver::unarchiveObjectOfClass<TestCall>(data, ModelClass::archiveClassFactory(), &error);
    ASSERT_TRUE(decoded) << error.toStdString();
    EXPECT_EQ(decoded->modelId(), 12);
    EXPECT_EQ(decoded->uuid(), "c-12");
    EXPECT_EQ(decoded->createdAt(), call->createdAt());
    // A date that was not set comes back invalid, not as some default time.
    EXPECT_FALSE(decoded->updatedAt().isValid());
    EXPECT_EQ(decoded->channel(), "calls-12");
    EXPECT_EQ(decoded->lockVersion(), 7);
    EXPECT_EQ(decoded->title(), "Standup");
    EXPECT_TRUE(decoded->isOngoing());
    EXPECT_EQ(decoded->features(), QStringList{"alpha"});
    EXPECT_EQ(decoded->settings().value("mute").toBool(), true);
    ASSERT_TRUE(decoded->owner());
    EXPECT_EQ(decoded->owner()->firstName(), "Mira");
    ASSERT_EQ(decoded->participants().size(), 2);
    EXPECT_EQ(decoded->participants()[1]->firstName(), "Oskar");

    // The record's own fields follow the base keys, in this order.
    const QCborMap archive = QCborValue::fromCbor(data).toMap();
    // The root is a tagged array whose element at index 1 is the map of fields.
    const QCborMap fields = archive.value(QStringLiteral("root")).taggedValue().toArray().at(1).toMap();
    QStringList keys;
    // QCborMap keeps its entries in the order they were inserted, so walking it shows the order in
    // which the fields were written.
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
        keys.append(it.key().toString());
    ASSERT_GE(keys.size(), 7);
    // updatedAt is listed although it was not set: a field without a value still gets its key.
    EXPECT_EQ(keys.mid(0, 7),
              (QStringList{"modelId", "uuid", "createdAt", "updatedAt", "channel", "lockVersion", "title"}));
}

TEST(DravoModelRecordTest, ArchiveWithAMisfittingFieldFailsTheDecode)
{
    auto call = std::make_shared<TestCall>();
    call->setModelId(12);
    QByteArray data = KeyedArchiver::archivedDataWithRootObject(*call);
    ASSERT_FALSE(data.isEmpty());
    // The same archive with "title" holding a list.
    QCborMap archive = QCborValue::fromCbor(data).toMap();
    // These calls return copies, so changing the map alone would not touch the archive. It has to
    // be put back level by level, fields into the array and the array into the root.
    const QCborValue root = archive.value(QStringLiteral("root"));
    QCborArray object = root.taggedValue().toArray();
    QCborMap fields = object.at(1).toMap();
    // Replaces the value under the existing key, so the layout stays intact and the wrong type is
    // the only difference.
    fields.insert(QStringLiteral("title"), QCborArray{1, 2});
    object[1] = fields;
    // The tag is carried over because the root is read as a tagged value; a plain array could fail
    // for that reason instead.
    archive.insert(QStringLiteral("root"), QCborValue(root.tag(), object));
    data = QCborValue(archive).toCbor();
    QString error;
    // A misfit in a service answer costs one field, but here it fails the whole decode, and the
    // error has to say something.
    EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectOfClass<TestCall>(data, ModelClass::archiveClassFactory(), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(DravoModelRecordTest, DeepNestingIsRefusedNotRecursedInto)
{
    QJsonObject json{{"id", 1}};
    // Wraps the object 100 times under "owner". The depth of the JSON alone is therefore no reason
    // to refuse it; what counts is how far the mapping follows.
    for (int i = 0; i < 100; ++i)
        json = QJsonObject{{"id", i}, {"owner", json}};
    // TestCall's owner is a TestProfile, which has no owner: the nesting ends there.
    EXPECT_TRUE(TestCall::modelWithDictionary(json));

    // A record nested in records of its own class as deep as the JSON goes: the mapping gives up.
    QJsonObject chain{{"id", 0}};
    for (int i = 1; i < 100; ++i)
        chain = QJsonObject{{"id", i}, {"parent", chain}};
    // The 100 nested parents are all TestNode records, so the mapping would go down through each
    // of them. No record comes back, not even a partly filled one.
    EXPECT_FALSE(TestNode::modelWithDictionary(chain));
    // The counterpart with one parent, to show that the refusal above comes from the depth and not
    // from the "parent" key.
    QJsonObject shallow{{"id", 2}, {"parent", QJsonObject{{"id", 1}}}};
    const auto node = TestNode::modelWithDictionary(shallow);
    ASSERT_TRUE(node);
    ASSERT_TRUE(node->parent());
    EXPECT_EQ(node->parent()->modelId(), 1);
}

} // namespace dravo_model_record_test
} // namespace kivo::test
