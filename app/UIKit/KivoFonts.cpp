/*
 * Builds fonts by family, weight and pixel size. The four named faces pass the design's family to
 * font(), which looks up what the family offers and picks the nearest weight it has, or falls back
 * to the desktop's font. The lookups are shared between calls through a cache, while each QFont is
 * made anew.
 */
#include "app/UIKit/KivoFonts.h"

#include "app/UIKit/FontDependentCache.h"

#include <QFontDatabase>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace kivo {
namespace {

// The match is exact: a family whose closest style is demi-bold does not count as having a medium
// weight.
bool hasWeight(const QString& family, QFont::Weight weight)
{
    const QStringList styles = QFontDatabase::styles(family);
    return std::any_of(styles.begin(), styles.end(),
                       [&](const QString& style) { return QFontDatabase::weight(family, style) == weight; });
}

// What the font database says of a family: whether it is installed and has a medium and a light
// weight. Asking it goes through the font configuration's substitution rules and lists every
// family, far too slow for each text laid out, so the answers are kept per family until the
// application's fonts change.
struct FamilyFacts {
    bool installed = false;
    bool hasMedium = false;
    bool hasLight = false;
};

FamilyFacts familyFacts(const QString& family)
{
    // Created at the first call, not at program start. Families that are not installed are
    // remembered too, so asking for a missing one again does not repeat the search.
    static FontDependentCache<QString, FamilyFacts> known;
    if (const std::optional<FamilyFacts> found = known.find(family))
        return *found;
    FamilyFacts facts;
    facts.installed = QFontDatabase::hasFamily(family);
    if (facts.installed) {
        facts.hasMedium = hasWeight(family, QFont::Medium);
        facts.hasLight = hasWeight(family, QFont::Light);
    }
    known.insert(family, facts);
    return facts;
}

int pixelSize(double size)
{
    // QFont needs a pixel size above zero, hence the lower bound. Halves round away from zero:
    // 12.5 gives 13, while 0.2 rounds to 0 and is raised to 1. NaN and infinity give 1.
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
    // The desktop's font may come with its own weight and a point size; both are replaced here.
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
    if (const FamilyFacts facts = familyFacts(family); facts.installed) {
        result = QFont(family);
        if (weight == Weight::Medium)
            result.setWeight(facts.hasMedium ? QFont::Medium : QFont::Bold);
        else if (weight == Weight::Light)
            result.setWeight(facts.hasLight ? QFont::Light : QFont::Normal);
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
