#pragma once

// The common library's strings table: user-visible texts of the records, looked up with the
// English text as key.

#include <QCoreApplication>
#include <QString>

namespace kivo {

inline QString commonString(const char* english)
{
    return QCoreApplication::translate("KivoCommon", english);
}

} // namespace kivo
