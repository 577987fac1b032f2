/*
 * Checks that object graphs survive a trip through KeyedArchiver and KeyedUnarchiver, and that bad
 * input or unsupported content fails with a message. The sample classes write their fields under
 * string keys and read them back under the same keys, while makeObject turns an archived class
 * name into an empty object for initWithCoder to fill. The tests take bytes from archiveOf, or
 * from handMadeArchive for data the archiver would not produce, and decode them. A failed decode
 * shows as a null object, a failed encode as empty bytes.
 */
#include "platform/KeyedArchiver.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QPoint>
#include <QTimeZone>
#include <QUuid>

#include <limits>

namespace keyed_archiver_test {

using kivo::KeyedArchiver;
using kivo::KeyedCoding;
using kivo::KeyedUnarchiver;

// A field added here also needs a line in encodeWithCoder, initWithCoder, fullProfile and
// expectSameProfile, or the round trip will not cover it.
class Profile : public KeyedCoding {
public:
    QString archiveClassName() const override { return QStringLiteral("Profile"); }
    void encodeWithCoder(KeyedArchiver& coder) const override
    {
        coder.encodeValue(modelId, "modelId");
        coder.encodeValue(fullName, "fullName");
        // A null name is left out of the archive while an empty one is written, so a default
        // Profile gives the decoder an archive with a missing field.
        if (!displayName.isNull())
            coder.encodeValue(displayName, "displayName");
        coder.encodeValue(isRegistered, "isRegistered");
        coder.encodeValue(ratio, "ratio");
        coder.encodeValue(avatar, "avatar");
        coder.encodeValue(createdAt, "createdAt");
        coder.encodeValue(emails, "emails");
        coder.encodeValue(settings, "settings");
        coder.encodeValue(clientUUID, "clientUUID");
    }
    void initWithCoder(KeyedUnarchiver& coder) override
    {
        modelId = coder.decodeInt64("modelId");
        fullName = coder.decodeString("fullName");
        displayName = coder.decodeString("displayName");
        isRegistered = coder.decodeBool("isRegistered");
        ratio = coder.decodeDouble("ratio");
        avatar = coder.decodeBytes("avatar");
        createdAt = coder.decodeDateTime("createdAt");
        emails = coder.decodeStringList("emails");
        settings = coder.decodeMap("settings");
        clientUUID = coder.decodeValue("clientUUID").toUuid();
    }

    qint64 modelId = 0;
    QString fullName;
    QString displayName;
    bool isRegistered = false;
    double ratio = 0;
    QByteArray avatar;
    QDateTime createdAt;
    QStringList emails;
    QVariantMap settings;
    QUuid clientUUID;
};

class GuestProfile : public Profile {
public:
    QString archiveClassName() const override { return QStringLiteral("GuestProfile"); }
    void encodeWithCoder(KeyedArchiver& coder) const override
    {
        // The base fields and pin go into the same coder, so a key added here must differ from
        // those Profile uses.
        Profile::encodeWithCoder(coder);
        coder.encodeValue(pin, "pin");
    }
    void initWithCoder(KeyedUnarchiver& coder) override
    {
        Profile::initWithCoder(coder);
        pin = coder.decodeString("pin");
    }
    QString pin;
};

class Conversation : public KeyedCoding {
public:
    QString archiveClassName() const override { return QStringLiteral("Conversation"); }
    void encodeWithCoder(KeyedArchiver& coder) const override
    {
        coder.encodeValue(modelId, "modelId");
        coder.encodeObject(owner.get(), "owner");
        coder.encodeObjects(profiles, "profiles");
        coder.encodeObject(lastMessage.get(), "lastMessage");
    }
    void initWithCoder(KeyedUnarchiver& coder) override
    {
        modelId = coder.decodeInt64("modelId");
        // Profile is the least the object has to be: a GuestProfile is accepted and keeps its
        // class, a Conversation makes the decode fail.
        owner = coder.decodeObjectOfClass<Profile>("owner");
        profiles = coder.decodeObjectsOfClass<Profile>("profiles");
        lastMessage = coder.decodeObjectOfClass<Conversation>("lastMessage");
    }
    qint64 modelId = 0;
    std::shared_ptr<Profile> owner;
    QList<std::shared_ptr<Profile>> profiles;
    std::shared_ptr<Conversation> lastMessage; // any object; here one that can hold itself
};

// Serves as the unarchiver's factory. The names must match what archiveClassName returns; null for
// an unknown name makes the decode fail, as the "Stranger" case expects.
std::shared_ptr<KeyedCoding> makeObject(const QString& className)
{
    if (className == "Profile")
        return std::make_shared<Profile>();
    if (className == "GuestProfile")
        return std::make_shared<GuestProfile>();
    if (className == "Conversation")
        return std::make_shared<Conversation>();
    return nullptr;
}

Profile fullProfile()
{
    Profile profile;
    profile.modelId = std::numeric_limits<qint64>::min();
    profile.fullName = QString::fromUtf8("Zoë Ångström ☎");
    profile.displayName = "";
    profile.isRegistered = true;
    // -0.125 is exact in binary, so the comparison with EXPECT_EQ needs no tolerance.
    profile.ratio = -0.125;
    // The length is given because the data starts with a zero byte; without it the constructor
    // would stop there and leave the array empty.
    profile.avatar = QByteArray("\x00\xff\x10", 3);
    profile.createdAt = QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7, 890), QTimeZone(3600));
    profile.emails = {"a@example.com", ""};
    profile.settings = {{"volume", 0.5}, {"muted", false}, {"ids", QVariantList{1, "two", QVariantMap{{"x", 3}}}}};
    profile.clientUUID = QUuid::createUuid();
    return profile;
}

// EXPECT rather than ASSERT lets one run report each differing field. A GuestProfile's pin is not
// compared and needs its own check.
void expectSameProfile(const Profile& decoded, const Profile& original)
{
    EXPECT_EQ(decoded.modelId, original.modelId);
    EXPECT_EQ(decoded.fullName, original.fullName);
    EXPECT_EQ(decoded.displayName, original.displayName);
    EXPECT_EQ(decoded.isRegistered, original.isRegistered);
    EXPECT_EQ(decoded.ratio, original.ratio);
    EXPECT_EQ(decoded.avatar, original.avatar);
    EXPECT_EQ(decoded.createdAt, original.createdAt);
    EXPECT_EQ(decoded.emails, original.emails);
    EXPECT_EQ(decoded.settings, original.settings);
    EXPECT_EQ(decoded.clientUUID, original.clientUUID);
}

// A helper that returns a value cannot use ASSERT, so a failed encode is recorded here and the
// caller goes on with empty bytes.
QByteArray archiveOf(const KeyedCoding& root)
{
    QString error;
    const QByteArray data = KeyedArchiver::archivedDataWithRootObject(root, &error);
    EXPECT_FALSE(data.isEmpty()) << error.toStdString();
    return data;
}

// An archive written by hand, for data the archiver itself never writes.
QByteArray handMadeArchive(const QString& className, const QCborMap& fields, qint64 version = 1)
{
    QCborMap archive;
    archive.insert(QStringLiteral("archiver"), QStringLiteral("KeyedArchive"));
    archive.insert(QStringLiteral("version"), version);
    // An object is stored as tag 27 around a two-element array: the class name, then the map of
    // fields.
    archive.insert(QStringLiteral("root"), QCborValue(QCborTag(27), QCborArray{className, fields}));
    return archive.toCborValue().toCbor();
}

TEST(KeyedArchiverTest, EveryKindOfFieldRoundTrips)
{
    const Profile original = fullProfile();
    // Starts non-empty so that the check below proves a successful decode clears an old message.
    QString error = "stale";
    auto decoded = KeyedUnarchiver::unarchiveObjectOfClass<Profile>(archiveOf(original), makeObject, &error);
    ASSERT_TRUE(decoded) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    expectSameProfile(*decoded, original);
}

TEST(KeyedArchiverTest, NestedObjectsAndListsKeepTheirClasses)
{
    Conversation conversation;
    conversation.modelId = 42;
    auto guest = std::make_shared<GuestProfile>();
    guest->fullName = "Guest";
    guest->pin = "1234";
    conversation.owner = guest;
    conversation.profiles = {std::make_shared<Profile>(fullProfile()), guest};
    conversation.lastMessage = std::make_shared<Conversation>();
    conversation.lastMessage->modelId = 7;

    QString error;
    auto decoded = KeyedUnarchiver::unarchiveObjectOfClass<Conversation>(archiveOf(conversation), makeObject, &error);
    ASSERT_TRUE(decoded) << error.toStdString();
    EXPECT_EQ(decoded->modelId, 42);
    // The member is typed as Profile, so only the cast shows that the archived class name, not the
    // requested type, chose the object.
    auto owner = std::dynamic_pointer_cast<GuestProfile>(decoded->owner);
    ASSERT_TRUE(owner) << "the owner decodes as its own class";
    EXPECT_EQ(owner->pin, "1234");
    ASSERT_EQ(decoded->profiles.size(), 2);
    expectSameProfile(*decoded->profiles[0], *conversation.profiles[0]);
    EXPECT_TRUE(std::dynamic_pointer_cast<GuestProfile>(decoded->profiles[1]));
    ASSERT_TRUE(decoded->lastMessage);
    EXPECT_EQ(decoded->lastMessage->modelId, 7);
    EXPECT_FALSE(decoded->lastMessage->owner) << "no object stays no object";
    EXPECT_TRUE(decoded->lastMessage->profiles.isEmpty());
}

TEST(KeyedArchiverTest, MissingFieldsDecodeAsEmptyValues)
{
    Profile profile;
    profile.fullName = "No Display Name";
    QString error;
    auto decoded = KeyedUnarchiver::unarchiveObjectOfClass<Profile>(archiveOf(profile), makeObject, &error);
    ASSERT_TRUE(decoded) << error.toStdString();
    EXPECT_EQ(decoded->displayName, QString());

    auto bare = KeyedUnarchiver::unarchiveObjectOfClass<Conversation>(handMadeArchive("Conversation", {}), makeObject);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->modelId, 0);
    EXPECT_FALSE(bare->owner);
}

TEST(KeyedArchiverTest, BadArchivesFailWithAReason)
{
    const QByteArray good = archiveOf(fullProfile());
    // The trailing byte follows a complete archive, so leftover input has to be refused. In the
    // nesting case each 0x81 opens a one-element CBOR array, 100000 deep with no value at the end.
    // The hand-made cases have a well-formed outer map, so the decoder gets as far as the one part
    // that is wrong.
    const struct {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"empty", QByteArray()},
        {"text", "not an archive at all"},
        {"trailing byte", good + '\0'},
        {"nested arrays without end", QByteArray(100000, '\x81')},
        {"plain CBOR value", QCborValue(12).toCbor()},
        {"map of another kind", QCborMap{{"root", 1}}.toCborValue().toCbor()},
        {"newer version", handMadeArchive("Profile", {}, 2)},
        {"unknown class", handMadeArchive("Stranger", {})},
        {"root is not an object",
         [] {
             QCborMap archive{{"archiver", "KeyedArchive"}, {"version", 1}, {"root", "Profile"}};
             return archive.toCborValue().toCbor();
         }()},
        {"text where a boolean belongs", handMadeArchive("Profile", {{"isRegistered", "yes"}})},
        {"number where text belongs", handMadeArchive("Profile", {{"fullName", 5}})},
        {"list with a number where text belongs", handMadeArchive("Profile", {{"emails", QCborArray{"a", 1}}})},
        {"unknown tag in a map",
         handMadeArchive("Profile", {{"settings", QCborMap{{"x", QCborValue(QCborTag(999), 1)}}}})},
        {"value where an object belongs", handMadeArchive("Conversation", {{"owner", 3}})},
        {"object of the wrong class",
         handMadeArchive("Conversation",
                         {{"owner", QCborValue(QCborTag(27), QCborArray{"Conversation", QCborMap()})}})},
        {"broken object inside a list",
         handMadeArchive(
             "Conversation",
             {{"profiles", QCborArray{QCborValue(QCborTag(27), QCborArray{"Profile", QCborMap{{"modelId", "x"}}})}}})},
    };
    // Decodes without naming a class, so a failure comes from the data itself and not from a class
    // check on the root.
    for (const auto& c : cases) {
        QString error;
        EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(c.data, makeObject, &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }

    // Cuts the archive at each length from 0 to size - 1; the full length is left out because it
    // is valid.
    for (qsizetype length = 0; length < good.size(); ++length) {
        QString error;
        EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(good.left(length), makeObject, &error)) << length;
        EXPECT_FALSE(error.isEmpty()) << length;
    }

    // Damaged bytes anywhere: decoding either succeeds or says why not.
    for (qsizetype at = 0; at < good.size(); ++at) {
        // The masks flip the lowest bit, the highest bit and then all eight, so the byte always
        // changes: 0x61 becomes 0x60, 0xe1 and 0x9e.
        for (const char mask : {'\x01', '\x80', '\xff'}) {
            QByteArray damaged = good;
            damaged[at] = char(damaged[at] ^ mask);
            QString error;
            const bool decoded = KeyedUnarchiver::unarchiveObjectWithData(damaged, makeObject, &error) != nullptr;
            // Exactly one of the two must hold, an object or a message. An object with a message,
            // or neither, makes both sides equal and fails.
            EXPECT_NE(decoded, !error.isEmpty()) << at;
        }
    }
}

TEST(KeyedArchiverTest, WhatCannotBeArchivedFailsTheArchive)
{
    // QPoint is not a type the archiver accepts, and its key has to show up in the message.
    // initWithCoder is left to the base class since nothing is decoded.
    class Unarchivable : public KeyedCoding {
    public:
        QString archiveClassName() const override { return QStringLiteral("Unarchivable"); }
        void encodeWithCoder(KeyedArchiver& coder) const override { coder.encodeValue(QPoint(1, 2), "where"); }
    };
    Unarchivable inner;
    QString error;
    EXPECT_TRUE(KeyedArchiver::archivedDataWithRootObject(inner, &error).isEmpty());
    EXPECT_TRUE(error.contains("where")) << error.toStdString();

    // An object that holds itself would nest without end.
    auto loop = std::make_shared<Conversation>();
    loop->lastMessage = loop;
    error.clear();
    EXPECT_TRUE(KeyedArchiver::archivedDataWithRootObject(*loop, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    // Breaks the cycle; otherwise the object would keep its own reference count above zero and
    // never be freed.
    loop->lastMessage.reset();
}

TEST(KeyedArchiverTest, RootOfAnotherClassIsRefused)
{
    QString error;
    EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectOfClass<Conversation>(archiveOf(fullProfile()), makeObject, &error));
    EXPECT_FALSE(error.isEmpty());
    // Without a factory no object can be made, so even a good archive gives null.
    EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(archiveOf(fullProfile()), nullptr, &error));
}

} // namespace keyed_archiver_test
