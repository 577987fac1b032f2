#pragma once

// The rows of the contact lists and pickers: a heading ("GroupCellHeader", 24 points high, never
// selectable), a person ("ProposalCell", 45 points) or a mention entry ("MentionCell", 45 points).
// A person's row reads its e-mail, free/busy text and presence image when it is first shown and
// keeps them, so a list redraws presence only when its owner rebuilds the rows, and a list of
// thousands reads only the rows on screen. In the people
// picker a row also carries its mark (Qt::CheckStateRole) and whether it may be marked.
//
// Main thread only; owned by the controller that shows it. Logs nothing.

#include <QAbstractListModel>
#include <QList>
#include <QPixmap>
#include <QString>

#include <memory>
#include <optional>

namespace kivo {

class Profile;

struct ContactRow {
    QString cell; // "GroupCellHeader", "ProposalCell" or "MentionCell"
    QString title;
    std::shared_ptr<Profile> profile;
    std::optional<bool> marked;
    bool markable = true;

    // What a person's row shows beside the name, read once when first asked.
    struct Details {
        QString email;
        QString freeBusy;
        QPixmap status; // null: no presence image shown
    };
    const Details& details() const;

    static ContactRow heading(const QString& title);
    // A person's row; a mention entry (negative id) gets the mention cell when `mention` is set.
    // Server completion results show no presence image.
    static ContactRow person(const std::shared_ptr<Profile>& profile, bool mention = false);

private:
    mutable std::shared_ptr<Details> m_details;
};

// `profiles` in order, less every profile equal (same id) to one of `excluded`.
QList<std::shared_ptr<Profile>> profilesExcluding(const QList<std::shared_ptr<Profile>>& profiles,
                                                  const QList<std::shared_ptr<Profile>>& excluded);

class ContactListModel : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr const char* kHeadingCell = "GroupCellHeader";
    static constexpr const char* kProposalCell = "ProposalCell";
    static constexpr const char* kMentionCell = "MentionCell";
    static constexpr int kHeadingHeight = 24;
    static constexpr int kRowHeight = 45;

    enum Role { CellRole = Qt::UserRole + 1, EmailRole, FreeBusyRole, MarkableRole };

    using QAbstractListModel::QAbstractListModel;

    void setRows(QList<ContactRow> rows);
    const QList<ContactRow>& rows() const { return m_rows; }
    // Null outside the list and for the heading.
    std::shared_ptr<Profile> profileAt(int row) const;
    bool isHeading(int row) const;
    void setMarked(int row, bool marked);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QList<ContactRow> m_rows;
};

} // namespace kivo
