#pragma once

// What a fetch asks the local archive for: the rows of one entity whose attributes equal given
// values. Values are always bound to the store's statements, never written into their text.

#include <QList>
#include <QString>
#include <QVariant>

#include <utility>

namespace kivo {

// Every term must hold: the attribute equals the value (an invalid value matches a row with no
// value). No term at all matches every row.
class Predicate {
public:
    using Term = std::pair<QString, QVariant>;

    Predicate() = default;
    Predicate(const QString& attribute, const QVariant& value) { m_terms.append({attribute, value}); }

    Predicate andEqual(const QString& attribute, const QVariant& value) const
    {
        Predicate both = *this;
        both.m_terms.append({attribute, value});
        return both;
    }

    const QList<Term>& terms() const { return m_terms; }

    // For logs: "a == 1 && b == "x"".
    QString description() const
    {
        QStringList parts;
        for (const Term& term : m_terms)
            parts << QStringLiteral("%1 == %2")
                         .arg(term.first, term.second.isValid() ? term.second.toString() : QStringLiteral("nil"));
        return parts.isEmpty() ? QStringLiteral("TRUEPREDICATE") : parts.join(QStringLiteral(" && "));
    }

private:
    QList<Term> m_terms;
};

struct FetchRequest {
    QString entityName;
    Predicate predicate;

    QString description() const
    {
        return QStringLiteral("<FetchRequest entity: %1, predicate: %2>").arg(entityName, predicate.description());
    }
};

} // namespace kivo
