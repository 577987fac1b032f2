/*
 * Parses leading decimal digits one at a time, testing for overflow before each step.
 */
#include "platform/IntegerValue.h"

#include <limits>

namespace kivo {

qint64 integerValue(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    qint64 value = 0;
    for (; i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9'; ++i) {
        const int digit = text.at(i).unicode() - u'0';
        // Negative numbers are built downwards because the minimum has no positive counterpart. At
        // -922337203685477580 a next digit 8 gives exactly the minimum; 9 moves the bound to
        // -922337203685477579, so the minimum is returned before the multiplication could
        // overflow.
        if (negative) {
            if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
                return std::numeric_limits<qint64>::min();
            value = value * 10 - digit;
        } else {
            if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
                return std::numeric_limits<qint64>::max();
            value = value * 10 + digit;
        }
    }
    return value;
}

} // namespace kivo
