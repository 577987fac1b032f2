// The "To:" line: its recipients without duplicates, what it tells about the Send button, and
// drops refused.

#include "app/Contacts/TextConversationToView.h"
#include "common/Models/People/Profile.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>

namespace kivo::test {
namespace text_conversation_to_view_test {

// Two calls with the same id give separate objects, which is how the first test gets a second
// profile for one person.
std::shared_ptr<Profile> person(qint64 id, const char* fullName)
{
    auto profile = std::make_shared<Profile>();
    profile->setModelId(id);
    profile->setFullName(QString::fromUtf8(fullName));
    return profile;
}

TEST(TextConversationToViewTest, KeepsRecipientsOnceAndTellsWhetherSendMayBeOn)
{
    TextConversationToView view;
    QList<bool> told;
    const auto ada = person(1, "Ada Quill");
    const auto adaAgain = person(1, "Ada Q.");
    const auto bo = person(2, "Bo Renn");

    view.addContact(ada); // nobody listening: nothing to tell, nothing fails
    view.setSendButtonHandler([&](TextConversationToView& sender, bool enable) {
        EXPECT_EQ(&sender, &view);
        told << enable;
    });
    view.addContact(adaAgain);
    view.addContact(bo);
    // Three additions leave two tokens: adaAgain is another object with another name, but it
    // shares id 1 with ada.
    EXPECT_EQ(view.tokensArray().size(), 2);
    view.removeContact(adaAgain);
    view.removeContact(bo);
    view.updateContacts({bo, bo});
    EXPECT_EQ(view.tokensArray().size(), 2) << "a given list is kept as it is";
    view.updateContacts({});
    view.setTokensArray({ada});
    // The entries in order: adding adaAgain and bo gives true twice, removing adaAgain still
    // leaves bo (true), removing bo empties the line (false), the list {bo, bo} gives true and the
    // empty list false. setTokensArray adds no seventh entry, so it does not call the handler.
    EXPECT_EQ(told, QList<bool>({true, true, true, false, true, false}));
}

TEST(TextConversationToViewTest, RefusesDrops)
{
    TextConversationToView view;
    view.show();
    QMimeData data;
    data.setText(QStringLiteral("dropped"));
    const QPoint at = view.viewport()->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // A scroll area gets its drag events on the viewport, so they are sent there. sendEvent
    // returns after delivery, so the accepted flag can be read at once.
    QCoreApplication::sendEvent(view.viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_TRUE(view.toPlainText().isEmpty());
    EXPECT_FALSE(view.acceptDrops());
}

} // namespace text_conversation_to_view_test
} // namespace kivo::test
