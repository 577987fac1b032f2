#pragma once

// Reads the XML property lists the common library ships as resources: dictionaries, arrays,
// strings, integers, reals and booleans, as QVariantMap, QVariantList, QString, qint64, double and
// bool. A document that is not such a list reads as nothing (an invalid QVariant), never partly.

#include <QByteArray>
#include <QVariant>

namespace kivo {

QVariant readPropertyList(const QByteArray& xml);

} // namespace kivo
