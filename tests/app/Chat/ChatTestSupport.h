#pragma once

// Records and settings for the chat table's tests: a signed-in user with chosen permissions,
// messages of conversations and rooms, and the user defaults redirected to a throwaway file.

#include "common/Models/Account/Session.h"
#include "common/Models/ChatRooms/AllChatRoomMention.h"
#include "common/Models/ChatRooms/ChatRoomMention.h"
#include "common/Models/ChatRooms/ChatRoomMessage.h"
#include "common/Models/Conversations/Attachment.h"
#include "common/Models/Conversations/TextMessage.h"
#include "common/Models/People/Profile.h"
#include "platform/UserDefaults.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace kivo::test {

inline std::shared_ptr<Profile> chatProfile(qint64 id, const QString& name, QVariantMap permissions = {})
{
    auto profile = std::make_shared<Profile>();
    profile->setModelId(id);
    profile->setFullName(name);
    if (!permissions.isEmpty())
        profile->setPermissions(permissions);
    return profile;
}

inline std::shared_ptr<TextMessage> chatMessage(qint64 id, const std::shared_ptr<Profile>& author, const QString& text,
                                                const QDateTime& createdAt = QDateTime::currentDateTime())
{
    auto message = std::make_shared<TextMessage>();
    message->setModelId(id);
    message->setProfile(author);
    message->setContent(text);
    message->setCreatedAt(createdAt);
    return message;
}

inline std::shared_ptr<Attachment> chatAttachment(const QString& name, const QString& type, const QString& url = {})
{
    auto attachment = std::make_shared<Attachment>();
    attachment->setFileName(name);
    attachment->setContentType(type);
    if (!url.isEmpty())
        attachment->setUrl(url);
    return attachment;
}

// A PNG of `size` in one colour.
inline QByteArray chatPng(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Every test of the chat table runs signed in as "Demo User" (id 7) with a throwaway defaults file.
class ChatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        previousDefaults = UserDefaults::standardUserDefaults().filePath();
        UserDefaults::standardUserDefaults().setFilePath(folder.filePath(QStringLiteral("defaults.conf")));
        me = chatProfile(7, QStringLiteral("Demo User"));
        Session::setCurrentSession(me);
    }
    void TearDown() override
    {
        Session::setCurrentSession(nullptr);
        UserDefaults::standardUserDefaults().setFilePath(previousDefaults);
    }

    QTemporaryDir folder;
    QString previousDefaults;
    std::shared_ptr<Profile> me;
    std::shared_ptr<Profile> ada = chatProfile(1, QStringLiteral("Ada Quill"));
};

} // namespace kivo::test
