#pragma once

// Look-ups by id over a list of records that its owner may change at any time: the index keeps a
// copy of the list it was made from (implicitly shared), so any change the owner makes to its list
// detaches the owner's copy, and the next look-up, finding another list, indexes it again. A list
// holding a record without an id is indexed again at every look-up, since saving gives the record
// its id in place. The first record of an id is the one found.
//
// Main thread only, like the lists it indexes. Logs nothing.

#include <QHash>
#include <QList>

#include <memory>
#include <optional>

namespace kivo {

template <class Record>
class RecordIdIndex {
public:
    using Pointer = std::shared_ptr<Record>;

    // The first record of `list` with that id, or null.
    Pointer find(const QList<Pointer>& list, std::optional<qint64> id)
    {
        if (!id)
            return nullptr;
        return byId(list).value(*id);
    }

    // The records of `list` by id.
    const QHash<qint64, Pointer>& byId(const QList<Pointer>& list)
    {
        if (m_complete && list.constData() == m_list.constData() && list.size() == m_list.size())
            return m_index;
        m_list = list;
        m_index.clear();
        m_index.reserve(list.size());
        m_complete = true;
        for (const Pointer& record : list) {
            if (!record)
                continue;
            const std::optional<qint64> id = record->modelId();
            if (!id)
                m_complete = false;
            else if (!m_index.contains(*id))
                m_index.insert(*id, record);
        }
        return m_index;
    }

private:
    QList<Pointer> m_list;
    QHash<qint64, Pointer> m_index;
    bool m_complete = false;
};

} // namespace kivo
