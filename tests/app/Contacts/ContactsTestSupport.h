#pragma once

// What the contact list and picker tests share: people as the service sends them, the fake
// service's contact lists, and waiting until the shared profile manager holds them.

#include "app/Contacts/ContactListModel.h"
#include "app/Contacts/ContactListTable.h"
#include "common/Models/People/Profile.h"
#include "common/Models/People/ProfileManager.h"
#include "tests/common/Models/ModelTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

namespace kivo::test {

using Response = FakeRestService::Response;

inline QJsonObject personJson(qint64 id, const QString& fullName, const QString& email, bool registered = true)
{
    const QStringList names = fullName.split(QLatin1Char(' '));
    return {{"id", id},
            {"uuid", QStringLiteral("person-%1").arg(id)},
            {"full_name", fullName},
            {"first_name", names.value(0)},
            {"last_name", names.value(1)},
            {"email", email},
            {"registered?", registered},
            {"presence_dot", 2}};
}

inline std::shared_ptr<Profile> person(qint64 id, const QString& fullName, const QString& email, bool registered = true)
{
    return std::static_pointer_cast<Profile>(Profile::modelWithDictionary(personJson(id, fullName, email, registered)));
}

// The titles of a list's rows, heading included.
inline QStringList rowTitles(const ContactListTable& list)
{
    QStringList titles;
    for (const ContactRow& row : list.model()->rows())
        titles << row.title;
    return titles;
}

class ContactsListTest : public FakeServiceTest {
protected:
    void TearDown() override
    {
        settle();
        EXPECT_TRUE(drainMainQueue());
        FakeServiceTest::TearDown();
    }

    // The service answers the two contact lists with these people, and the shared manager holds
    // them.
    void serveContacts(const QJsonArray& all, const QJsonArray& registered)
    {
        ASSERT_TRUE(service().addRoute("GET", "/v3/contacts", Response::json(all)));
        ASSERT_TRUE(service().addRoute("GET", "/v3/registered_contacts", Response::json(registered)));
        const auto profiles = ProfileManager::sharedInstance();
        profiles->contacts();
        profiles->registeredContacts();
        ASSERT_TRUE(settle());
        ASSERT_EQ(profiles->cachedContacts().size(), all.size());
        ASSERT_EQ(profiles->cachedRegisteredContacts().size(), registered.size());
    }
};

} // namespace kivo::test
