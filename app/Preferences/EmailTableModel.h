#pragma once

// The rows of the preferences' e-mail table: the account's addresses in order, two columns (the
// address, its status). A row's status (EmailStatusCell::EmailStatusRole): 1 for the primary
// address, 2 for a saved address that is neither primary nor verified, 3 for the new address being
// saved (the address being added), 0 otherwise. Only the address of a new row is editable; new rows
// cannot be selected; the address being added is drawn light grey. The list is replaced whole
// (setEmails) and the model resets; it never edits a record. Main thread only; nothing is logged.

#include <QAbstractTableModel>

#include <memory>

namespace kivo {

class Email;

class EmailTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { EmailEmail = 0, EmailStatus = 1 };

    explicit EmailTableModel(QObject* parent = nullptr);
    ~EmailTableModel() override;

    const QList<std::shared_ptr<Email>>& emails() const { return m_emails; }
    // The rows, and the address being added (none: null); the table reloads.
    void setEmails(QList<std::shared_ptr<Email>> emails, std::shared_ptr<Email> addEmail);
    // Draws every row again from the records, `addEmail` being the address being added now; an
    // editor open on a row stays.
    void reloadData(std::shared_ptr<Email> addEmail);
    std::shared_ptr<Email> emailAtRow(int row) const;
    static int statusForEmail(const Email& email, const Email* addEmail);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // The typed text is taken when the editing ends, not here.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

private:
    QList<std::shared_ptr<Email>> m_emails;
    std::shared_ptr<Email> m_addEmail;
};

} // namespace kivo
