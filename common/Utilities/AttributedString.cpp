#include "common/Utilities/AttributedString.h"

#include <QVariantList>

#include <utility>

namespace kivo {

namespace {

const QString kString = QStringLiteral("string");
const QString kRuns = QStringLiteral("runs");
const QString kLocation = QStringLiteral("location");
const QString kLength = QStringLiteral("length");
const QString kAttributes = QStringLiteral("attributes");

std::optional<qsizetype> count(const QVariant& value)
{
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    if (!ok || number < 0 || value.typeId() == QMetaType::QString)
        return std::nullopt;
    return qsizetype(number);
}

} // namespace

AttributedString::AttributedString(const QString& string, QList<Run> runs)
    : m_string(string.isNull() ? QStringLiteral("") : string), m_runs(std::move(runs))
{
}

QVariant AttributedString::toVariant() const
{
    if (isNull())
        return {};
    QVariantList runs;
    for (const Run& run : m_runs)
        runs << QVariantMap{
            {kLocation, qlonglong(run.location)}, {kLength, qlonglong(run.length)}, {kAttributes, run.attributes}};
    return QVariantMap{{kString, m_string}, {kRuns, runs}};
}

std::optional<AttributedString> AttributedString::fromVariant(const QVariant& value)
{
    if (!value.isValid())
        return AttributedString();
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = value.toMap();
    const QVariant string = map.value(kString);
    if (string.typeId() != QMetaType::QString)
        return std::nullopt;
    const QVariant runsValue = map.value(kRuns);
    if (runsValue.isValid() && runsValue.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const qsizetype textLength = string.toString().size();
    QList<Run> runs;
    for (const QVariant& each : runsValue.toList()) {
        if (each.typeId() != QMetaType::QVariantMap)
            return std::nullopt;
        const QVariantMap runMap = each.toMap();
        const auto location = count(runMap.value(kLocation));
        const auto length = count(runMap.value(kLength));
        const QVariant attributes = runMap.value(kAttributes);
        if (!location || !length || *location > textLength || *length > textLength - *location
            || (attributes.isValid() && attributes.typeId() != QMetaType::QVariantMap))
            return std::nullopt;
        runs << Run{*location, *length, attributes.toMap()};
    }
    return AttributedString(string.toString(), runs);
}

} // namespace kivo
