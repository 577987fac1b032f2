/*
 * Maps the received dial-in keys onto the properties and builds the texts by which an entry is
 * shown, found again and dialled. The two text builders test for null, while the number to dial is
 * tested for emptiness.
 */
#include "common/Models/Meetings/Dialin.h"

#include "common/Categories/CommonStrings.h"

namespace kivo {

ObjectMapping Dialin::responseMapping() const
{
    ObjectMapping mapping = DravoModel::responseMapping();
    mapping.addAttributeMappings({
        {"iso", "iso"},
        {"toll", "toll"},
        {"toll_free", "tollFree"},
        {"city", "city"},
        {"city_code", "cityCode"},
        {"country", "country"},
    });
    return mapping;
}

QString Dialin::dialinDisplayName() const
{
    // Country "France" with city "Paris" gives "France (Paris)"; a null city adds no brackets.
    QString name = country();
    if (name.isNull())
        return {};
    const QString cityName = city();
    if (!cityName.isNull())
        name += QStringLiteral(" (%1)").arg(cityName);
    if (!tollFree().isNull())
        name += commonString(" Toll-free");
    return name;
}

QString Dialin::dialinIdentifier() const
{
    QString identifier = iso();
    if (identifier.isNull())
        return {};
    const QString code = cityCode();
    if (!code.isNull())
        identifier += code;
    // A toll-free number that is set but empty is not null, so it still adds the suffix.
    if (!tollFree().isNull())
        identifier += commonString("Toll-free");
    return identifier;
}

std::shared_ptr<Dialin> Dialin::copyWithoutToll() const
{
    // A fresh record, so later changes to the copy leave this entry alone.
    auto copy = std::make_shared<Dialin>();
    copy->setTollFree(tollFree());
    copy->setCountry(country());
    copy->setCity(city());
    copy->setCityCode(cityCode());
    copy->setIso(iso());
    return copy;
}

QString Dialin::getDialinNumber() const
{
    if (!toll().isEmpty())
        return toll();
    if (!tollFree().isEmpty())
        return tollFree();
    return QString(QLatin1String(""));
}

} // namespace kivo
