/*
 * Answers the table view from two fields, the list of records and the one being added, and keeps
 * no text of its own. The owner changes a record or the list and then calls setEmails, which
 * resets the model, or reloadData, which only announces changed cells. The view then asks data and
 * flags again, and both read the records afresh through emailAtRow.
 */
#include "app/Preferences/EmailTableModel.h"

#include "app/Preferences/EmailStatusCell.h"
#include "app/UIKit/KivoColors.h"
#include "common/Models/Account/Email.h"

#include <QBrush>
#include <QPalette>

namespace kivo {

EmailTableModel::EmailTableModel(QObject* parent) : QAbstractTableModel(parent) { }

EmailTableModel::~EmailTableModel() = default;

void EmailTableModel::setEmails(QList<std::shared_ptr<Email>> emails, std::shared_ptr<Email> addEmail)
{
    beginResetModel();
    m_emails = std::move(emails);
    m_addEmail = std::move(addEmail);
    endResetModel();
}

void EmailTableModel::reloadData(std::shared_ptr<Email> addEmail)
{
    m_addEmail = std::move(addEmail);
    // An empty list has no last row to name: the range would end at row -1.
    if (!m_emails.isEmpty())
        emit dataChanged(index(0, 0), index(int(m_emails.size()) - 1, EmailStatus));
}

std::shared_ptr<Email> EmailTableModel::emailAtRow(int row) const
{
    // An invalid index has row -1 and gets null here.
    return row >= 0 && row < m_emails.size() ? m_emails.at(row) : nullptr;
}

int EmailTableModel::statusForEmail(const Email& email, const Email* addEmail)
{
    // The order decides: a primary address that is also unverified gives Primary, not Pending.
    if (email.isPrimary())
        return EmailStatusCell::Primary;
    if (!email.isNew() && !email.isVerified())
        return EmailStatusCell::Pending;
    // Compared by identity, so a new row still being typed gives None until it becomes the address
    // being added.
    if (email.isNew() && &email == addEmail)
        return EmailStatusCell::Saving;
    return EmailStatusCell::None;
}

int EmailTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_emails.size());
}

int EmailTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant EmailTableModel::data(const QModelIndex& index, int role) const
{
    const std::shared_ptr<Email> email = emailAtRow(index.row());
    if (!email)
        return {};
    if (index.column() == EmailEmail) {
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return email->address();
        if (role == Qt::ForegroundRole && email == m_addEmail)
            return QBrush(KivoColors::emailStatusSavingColor());
        return {};
    }
    if (index.column() == EmailStatus && role == EmailStatusCell::EmailStatusRole)
        return statusForEmail(*email, m_addEmail.get());
    return {};
}

Qt::ItemFlags EmailTableModel::flags(const QModelIndex& index) const
{
    const std::shared_ptr<Email> email = emailAtRow(index.row());
    if (!email)
        return Qt::NoItemFlags;
    if (email->isNew())
        return index.column() == EmailEmail ? Qt::ItemIsEnabled | Qt::ItemIsEditable : Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

bool EmailTableModel::setData(const QModelIndex&, const QVariant&, int)
{
    return false;
}

} // namespace kivo
