#pragma once

// Look-ups in a list of dial-in entries and their order for people. Null elements never match.

#include "common/Models/Meetings/Dialin.h"

#include <QList>

#include <algorithm>
#include <functional>
#include <memory>

namespace kivo {

// A test of one entry of a list.
using DialinTest = std::function<bool(const Dialin* dialin)>;

// Passes an entry whose country code is `iso`.
inline DialinTest dialinWithIsoFilterBlock(const QString& iso)
{
    return [iso](const Dialin* dialin) { return dialin && dialin->iso() == iso; };
}

// The first entry for the country code `iso`, or null.
inline std::shared_ptr<Dialin> dialinWithIso(const QList<std::shared_ptr<Dialin>>& dialins, const QString& iso)
{
    const DialinTest test = dialinWithIsoFilterBlock(iso);
    const auto found = std::find_if(dialins.begin(), dialins.end(),
                                    [&test](const std::shared_ptr<Dialin>& dialin) { return test(dialin.get()); });
    return found == dialins.end() ? nullptr : *found;
}

// The same entries by country name, compared without regard to case; entries whose names compare
// equal keep their order.
inline QList<std::shared_ptr<Dialin>> dialinsSortedByCountryName(const QList<std::shared_ptr<Dialin>>& dialins)
{
    QList<std::shared_ptr<Dialin>> sorted = dialins;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const std::shared_ptr<Dialin>& a, const std::shared_ptr<Dialin>& b) {
                         const QString countryA = a ? a->country() : QString();
                         const QString countryB = b ? b->country() : QString();
                         return countryA.compare(countryB, Qt::CaseInsensitive) < 0;
                     });
    return sorted;
}

// The first entry with the identifier that an entry for `iso` and `cityCode` (none for a
// country-wide entry) would have with a toll-free number when `isTollFree` is set, without one
// otherwise; null when none has it.
inline std::shared_ptr<Dialin> dialinWithIso(const QList<std::shared_ptr<Dialin>>& dialins, const QString& iso,
                                             const QString& cityCode, bool isTollFree)
{
    const auto wanted = std::make_shared<Dialin>();
    wanted->setIso(iso);
    wanted->setCityCode(cityCode);
    if (isTollFree)
        wanted->setTollFree(QString(QLatin1String("")));
    const QString identifier = wanted->dialinIdentifier();
    if (identifier.isNull())
        return nullptr;
    const auto found =
        std::find_if(dialins.begin(), dialins.end(), [&identifier](const std::shared_ptr<Dialin>& dialin) {
            return dialin && dialin->dialinIdentifier() == identifier;
        });
    return found == dialins.end() ? nullptr : *found;
}

} // namespace kivo
