#pragma once

// One dial-in entry of the service: a country (and for some countries a city) with its toll
// number, its toll-free number or both. The list of all of them is the list find of a new record;
// each meeting carries its own list. Entries are shown by their display name and a chosen one is
// found again by its identifier (country code, city code, toll-free suffix).

#include "common/Models/Base/DravoModel.h"

#include <memory>

namespace kivo {

class Dialin : public DravoModel {
    KIVO_MODEL(Dialin, DravoModel)

public:
    // Country code in lower case.
    KIVO_PROPERTY(QString, iso, setIso)
    KIVO_PROPERTY(QString, toll, setToll)
    KIVO_PROPERTY(QString, tollFree, setTollFree)
    // City name and code; none for a country-wide entry.
    KIVO_PROPERTY(QString, city, setCity)
    KIVO_PROPERTY(QString, cityCode, setCityCode)
    // Country name as shown to people.
    KIVO_PROPERTY(QString, country, setCountry)

    QString resourcePath() const override { return QStringLiteral("/international_dialin_info"); }
    ObjectMapping responseMapping() const override;

    // "<country>", then " (<city>)" with a city, then " Toll-free" with a toll-free number; none
    // without a country.
    QString dialinDisplayName() const;
    // "<iso><cityCode>", then "Toll-free" with a toll-free number; none without a country code.
    // An entry with a toll-free number always carries the suffix, also when it has a toll number.
    QString dialinIdentifier() const;
    // A new entry with this one's toll-free number, country, city, city code and country code;
    // neither the toll number nor the base fields are copied.
    std::shared_ptr<Dialin> copyWithoutToll() const;
    // The number to dial: the toll number when set, else the toll-free number, else empty.
    QString getDialinNumber() const;
};

} // namespace kivo
