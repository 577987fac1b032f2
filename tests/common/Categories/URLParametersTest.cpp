/*
 * Checks how the query of a URL is cut into a map of decoded names and values.
 */
#include "common/Categories/URLParameters.h"

#include <gtest/gtest.h>

namespace url_parameters_test {

using namespace kivo;

using Params = QMap<QString, QString>;

TEST(URLParametersTest, PairsSplitAtEqualsAndAmpersand)
{
    struct Case {
        const char* url;
        Params expected;
    };
    // A piece counts only if "=" cuts it into exactly two parts, so "broken" and "a=1=2" are
    // dropped. Cutting comes before decoding, which lets %26 and %3D end up inside a name or
    // value. A repeated name keeps its last value.
    const Case cases[] = {
        {"kivo://join?meeting=123&token=&broken", {{"meeting", "123"}, {"token", ""}}},
        {"kivo://join?a=1=2&b=2", {{"b", "2"}}},
        {"kivo://join?a=1&a=2", {{"a", "2"}}},
        {"kivo://join?name=J%C3%BCrgen%20M&x%26y=1%3D1", {{"name", QString::fromUtf8("Jürgen M")}, {"x&y", "1=1"}}},
        {"kivo://join?plus=a+b", {{"plus", "a+b"}}},
        {"kivo://join?bad=%C3&good=1", {{"good", "1"}}}, // not UTF-8 once decoded
        {"kivo://join?=v&&k=", {{"", "v"}, {"k", ""}}},
        {"kivo://join", {}},
        {"kivo://join?", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(paramsDict(QUrl(c.url)), c.expected) << c.url;
}

} // namespace url_parameters_test
