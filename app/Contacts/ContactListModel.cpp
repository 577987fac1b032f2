/*
 * Holds the contact list's rows and answers a view's questions about them by role. Rows are built
 * by ContactRow::heading or ContactRow::person and handed over together through setRows. Title and
 * cell kind are set at once, while e-mail, free/busy text and status image wait in details() until
 * data() first asks for one of them.
 */
#include "app/Contacts/ContactListModel.h"

#include "app/SignIn/ProfileDecorator.h"
#include "common/Models/People/ContactAutoComplete.h"
#include "common/Models/People/Profile.h"

#include <QSize>

namespace kivo {

// Keeps the order and compares with isEqualTo, so a separate object that counts as equal is
// dropped too. Null entries in excluded are skipped, but those in profiles are dereferenced and
// must not be null.
QList<std::shared_ptr<Profile>> profilesExcluding(const QList<std::shared_ptr<Profile>>& profiles,
                                                  const QList<std::shared_ptr<Profile>>& excluded)
{
    if (excluded.isEmpty())
        return profiles;
    QList<std::shared_ptr<Profile>> kept;
    kept.reserve(profiles.size());
    for (const std::shared_ptr<Profile>& profile : profiles) {
        const bool out = std::any_of(excluded.cbegin(), excluded.cend(), [&](const std::shared_ptr<Profile>& other) {
            return other && profile->isEqualTo(other.get());
        });
        if (!out)
            kept.append(profile);
    }
    return kept;
}

ContactRow ContactRow::heading(const QString& title)
{
    ContactRow row;
    row.cell = QString::fromLatin1(ContactListModel::kHeadingCell);
    row.title = title;
    return row;
}

ContactRow ContactRow::person(const std::shared_ptr<Profile>& profile, bool mention)
{
    ContactRow row;
    row.profile = profile;
    row.title = profile->fullName();
    // A mention needs both the flag and a negative id: -1 with mention true gives a mention cell,
    // while a missing id counts as 0 and gives a proposal cell.
    if (mention && profile->modelId().value_or(0) < 0) {
        row.cell = QString::fromLatin1(ContactListModel::kMentionCell);
        return row;
    }
    row.cell = QString::fromLatin1(ContactListModel::kProposalCell);
    return row;
}

const ContactRow::Details& ContactRow::details() const
{
    // Filled once and then kept, so a later change to the profile appears only in a newly built
    // row. Headings and mentions get empty details.
    if (!m_details) {
        m_details = std::make_shared<Details>();
        if (profile && cell == QLatin1String(ContactListModel::kProposalCell)) {
            m_details->email = profile->email();
            m_details->freeBusy = profile->freeBusyDisplay();
            if (!std::dynamic_pointer_cast<ContactAutoComplete>(profile))
                m_details->status = ProfileDecorator(profile).statusImage();
        }
    }
    return *m_details;
}

void ContactListModel::setRows(QList<ContactRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

std::shared_ptr<Profile> ContactListModel::profileAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows[row].profile : nullptr;
}

bool ContactListModel::isHeading(int row) const
{
    return row >= 0 && row < m_rows.size() && m_rows[row].cell == QLatin1String(kHeadingCell);
}

void ContactListModel::setMarked(int row, bool marked)
{
    if (row < 0 || row >= m_rows.size())
        return;
    // This also gives a mark to a row that had none, which makes its check box appear. Whether the
    // row is markable is not checked here.
    m_rows[row].marked = marked;
    emit dataChanged(index(row), index(row), {Qt::CheckStateRole});
}

int ContactListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ContactListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const ContactRow& row = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole: return row.title;
    case Qt::DecorationRole: return row.details().status.isNull() ? QVariant() : QVariant(row.details().status);
    case Qt::SizeHintRole: return QSize(0, row.cell == QLatin1String(kHeadingCell) ? kHeadingHeight : kRowHeight);
    case Qt::CheckStateRole: return row.marked ? QVariant(*row.marked ? Qt::Checked : Qt::Unchecked) : QVariant();
    case CellRole: return row.cell;
    case EmailRole: return row.details().email;
    case FreeBusyRole: return row.details().freeBusy;
    case MarkableRole: return row.markable;
    default: return {};
    }
}

Qt::ItemFlags ContactListModel::flags(const QModelIndex& index) const
{
    // Headings stay enabled but cannot be selected.
    if (!index.isValid() || isHeading(index.row()))
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

} // namespace kivo
