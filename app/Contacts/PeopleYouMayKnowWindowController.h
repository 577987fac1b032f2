#pragma once

// The "People You May Know" sheet of the main window: one row per suggested person showing the
// person's e-mail address, with an invite button (POST "/invites", also adding the person to the
// user's contacts) and a dismiss button (POST "/rejected_contact_suggestions"). While the request
// runs the row says "Invitation Sending..." or "Removing..." without buttons; on success it says
// "Invitation Sent" (and the conversation with the person opens in the main window) or "Removed",
// and leaves the list 2.0 s later. A failed request gives the row its buttons back and shows the
// error's alert. Rows are known by the person's profile id, so a row that moved up still acts on
// its own person. Done ends the sheet. Layout: PeopleYouMayKnowWindow.ui.
//
// The main window makes it through the sheet registered by registerSheet() and begins it as its
// sheet. Main thread only; the 2-second removals run on the clock given, and a request answered
// after the sheet is gone is dropped. Logs failures, never a person's address.

#include <QDialog>
#include <QList>
#include <QPointer>

#include <chrono>
#include <memory>

class QLabel;
class QListWidget;
class QPushButton;

namespace Ui {
class PeopleYouMayKnowWindow;
}

namespace kivo {

class Clock;
class ContactSuggestion;
class MainWindowController;
class Profile;
class TableButton;
class Timer;

// One suggested person's row.
class PersonYouMayKnowTableCellView : public QWidget {
    Q_OBJECT

public:
    explicit PersonYouMayKnowTableCellView(QWidget* parent = nullptr);

    QLabel* nameOrEmailAddressTextField() const { return m_text; }
    TableButton* addContactButton() const { return m_addContactButton; }
    TableButton* cancelContactButton() const { return m_cancelContactButton; }
    // The person's address in grey with both buttons.
    void setLabelToContactInfo(const QString& email);
    // A status text in blue, without buttons.
    void configureCellWithOnlyString(const QString& status);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* m_text = nullptr;
    TableButton* m_addContactButton = nullptr;
    TableButton* m_cancelContactButton = nullptr;
};

class PeopleYouMayKnowWindowController : public QDialog {
    Q_OBJECT

public:
    static constexpr auto kRemovalDelay = std::chrono::milliseconds(2000);

    PeopleYouMayKnowWindowController(const std::shared_ptr<ContactSuggestion>& suggestion,
                                     MainWindowController* parentWindowController,
                                     std::shared_ptr<Clock> clock = nullptr, QWidget* parent = nullptr);
    ~PeopleYouMayKnowWindowController() override;

    // Registers this sheet as the main windows' people-you-may-know sheet.
    static void registerSheet();

    QLabel* titleLabel() const;
    QListWidget* tableView() const;
    QPushButton* doneButton() const;
    // The row of the person with `profileId`, or null.
    PersonYouMayKnowTableCellView* cellForProfileId(qint64 profileId) const;
    // The profile ids of the rows, in order.
    QList<qint64> profileIds() const;

    void addContactButtonClicked(qint64 profileId);
    void cancelContactButtonClicked(qint64 profileId);
    void cancelButtonClicked();

private:
    struct Row {
        std::shared_ptr<Profile> profile;
        QPointer<PersonYouMayKnowTableCellView> cell;
        std::shared_ptr<Timer> removal;
    };

    void setNewSuggestedContactsArray(const std::shared_ptr<ContactSuggestion>& suggestion);
    Row* rowForProfileId(qint64 profileId);
    void requestSucceeded(qint64 profileId, const QString& status);
    void requestFailed(qint64 profileId, const char* what);
    void closeCellThatHadProfileId(qint64 profileId);

    std::unique_ptr<Ui::PeopleYouMayKnowWindow> m_ui;
    QPointer<MainWindowController> m_parentWindowController;
    std::shared_ptr<Clock> m_clock;
    QList<Row> m_rows;
};

} // namespace kivo
