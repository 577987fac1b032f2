#include "app/UIKit/KivoFonts.h"

#include <QFontDatabase>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace kivo {
namespace {

bool hasMediumWeight(const QString& family)
{
    const QStringList styles = QFontDatabase::styles(family);
    return std::any_of(styles.begin(), styles.end(),
                       [&](const QString& style) { return QFontDatabase::weight(family, style) == QFont::Medium; });
}

int pixelSize(double size)
{
    return std::isfinite(size) ? std::max(1, int(std::lround(size))) : 1;
}

} // namespace

QFont KivoFonts::helveticaNeueNormal(double size)
{
    return font(QLatin1String(kFaceFamily), Weight::Normal, size);
}

QFont KivoFonts::helveticaNeueMedium(double size)
{
    return font(QLatin1String(kFaceFamily), Weight::Medium, size);
}

QFont KivoFonts::helveticaNeueBold(double size)
{
    return font(QLatin1String(kFaceFamily), Weight::Bold, size);
}

QFont KivoFonts::font(const QString& family, Weight weight, double size)
{
    QFont result;
    if (QFontDatabase::hasFamily(family)) {
        result = QFont(family);
        if (weight == Weight::Medium)
            result.setWeight(hasMediumWeight(family) ? QFont::Medium : QFont::Bold);
        else
            result.setWeight(weight == Weight::Bold ? QFont::Bold : QFont::Normal);
    } else {
        result = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        result.setWeight(weight == Weight::Normal ? QFont::Normal : QFont::Bold);
    }
    result.setPixelSize(pixelSize(size));
    return result;
}

} // namespace kivo
