#include "app/UIKit/KivoFonts.h"

#include <QFontDatabase>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace kivo {
namespace {

bool hasWeight(const QString& family, QFont::Weight weight)
{
    const QStringList styles = QFontDatabase::styles(family);
    return std::any_of(styles.begin(), styles.end(),
                       [&](const QString& style) { return QFontDatabase::weight(family, style) == weight; });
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

QFont KivoFonts::helveticaNeueLight(double size)
{
    return font(QLatin1String(kFaceFamily), Weight::Light, size);
}

QFont KivoFonts::systemFont(double size)
{
    QFont result = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    result.setWeight(QFont::Normal);
    result.setPixelSize(pixelSize(size));
    return result;
}

QFont KivoFonts::boldSystemFont(double size)
{
    QFont result = systemFont(size);
    result.setWeight(QFont::Bold);
    return result;
}

QFont KivoFonts::font(const QString& family, Weight weight, double size)
{
    QFont result;
    if (QFontDatabase::hasFamily(family)) {
        result = QFont(family);
        if (weight == Weight::Medium)
            result.setWeight(hasWeight(family, QFont::Medium) ? QFont::Medium : QFont::Bold);
        else if (weight == Weight::Light)
            result.setWeight(hasWeight(family, QFont::Light) ? QFont::Light : QFont::Normal);
        else
            result.setWeight(weight == Weight::Bold ? QFont::Bold : QFont::Normal);
    } else {
        result = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        const bool regular = weight == Weight::Normal || weight == Weight::Light;
        result.setWeight(regular ? QFont::Normal : QFont::Bold);
    }
    result.setPixelSize(pixelSize(size));
    return result;
}

} // namespace kivo
