#pragma once

// The strings tables of user-visible texts, looked up with the English text as key: the common
// library's, for the records' texts, and the application's own.

#include <QCoreApplication>
#include <QString>

namespace kivo {

inline QString commonString(const char* english)
{
    return QCoreApplication::translate("KivoCommon", english);
}

inline QString applicationString(const char* english)
{
    return QCoreApplication::translate("Kivo", english);
}

} // namespace kivo
