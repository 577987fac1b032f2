/*
 * Checks the array helpers on a list of strings and on a vector of shared pointers, so both value
 * and identity comparison are covered. The helpers return a new array, which is compared with the
 * expected one. An index out of range, a null object or an element that isn't there gives back an
 * equal array rather than an error.
 */
#include "common/Categories/ArraySafeAccess.h"

#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace array_safe_access_test {

using namespace kivo;

using Texts = QList<QString>;

TEST(ArraySafeAccessTest, SafeObjectAtIndexGivesNullFromTheCountOn)
{
    const Texts texts{"a", "b"};
    EXPECT_EQ(safeObjectAtIndex(texts, 1), "b");
    // Index 2 equals the count and is the first one out of range. The result is a null string,
    // which for a vector of pointers corresponds to nullptr.
    EXPECT_TRUE(safeObjectAtIndex(texts, 2).isNull());
    EXPECT_TRUE(safeObjectAtIndex(Texts{}, 0).isNull());

    auto first = std::make_shared<int>(1);
    std::vector<std::shared_ptr<int>> records{first};
    EXPECT_EQ(safeObjectAtIndex(records, 0), first);
    EXPECT_EQ(safeObjectAtIndex(records, 1), nullptr);
    // The cast gives the largest index there is; a bounds check that added one to it would wrap
    // round to zero and let it through.
    EXPECT_EQ(safeObjectAtIndex(records, static_cast<std::size_t>(-1)), nullptr);
}

TEST(ArraySafeAccessTest, RemovalTakesEveryEqualElementAndLeavesTheRestInOrder)
{
    const Texts texts{"a", "b", "a", "c"};
    EXPECT_EQ(arrayWithoutObject(texts, QString("a")), (Texts{"b", "c"}));
    EXPECT_EQ(arrayWithoutObject(texts, QString("x")), texts);
    EXPECT_EQ(arrayWithoutObject(texts, QString()), texts); // null removes nothing
    // The order of the objects to remove plays no part, and "x", which isn't in the array, is
    // passed over.
    EXPECT_EQ(arrayWithoutObjects(texts, Texts{"c", "a", "x"}), (Texts{"b"}));
    EXPECT_EQ(arrayWithoutObjects(texts, Texts{}), texts);

    // Records compare by identity: an equal value in another record stays.
    auto a = std::make_shared<int>(1);
    auto twin = std::make_shared<int>(1);
    std::vector<std::shared_ptr<int>> records{a, twin, a, nullptr};
    EXPECT_EQ(arrayWithoutObject(records, a), (std::vector<std::shared_ptr<int>>{twin, nullptr}));
    // The array does hold a null entry, yet asking to remove null leaves it in place.
    EXPECT_EQ(arrayWithoutObject(records, std::shared_ptr<int>()), records);
}

TEST(ArraySafeAccessTest, RemovalByTestTakesTheFirstPassingElementAndItsEquals)
{
    const Texts texts{"a", "bb", "cc", "bb"};
    std::vector<std::size_t> seen;
    // The test runs on "a" and "bb" and then stops, as the indexes seen show. The second "bb" goes
    // because it equals the match; "cc" would pass the test too but stays, as it is never asked
    // about.
    const auto result =
        arrayWithoutObjectPassingTest<Texts>(texts, [&seen](const QString& element, std::size_t index, bool&) {
            seen.push_back(index);
            return element.size() == 2;
        });
    EXPECT_EQ(result, (Texts{"a", "cc"}));
    EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1}));

    EXPECT_EQ(arrayWithoutObjectPassingTest<Texts>(texts, [](const QString&, std::size_t, bool&) { return false; }),
              texts);
    // Stopping before any element passes leaves the array as it is.
    EXPECT_EQ(arrayWithoutObjectPassingTest<Texts>(texts,
                                                   [](const QString& element, std::size_t, bool& stop) {
                                                       // Set on the first element, "a", which fails the
                                                       // test, so the search ends before it reaches "cc".
                                                       stop = true;
                                                       return element == "cc";
                                                   }),
              texts);
}

TEST(ArraySafeAccessTest, InsertionRemovalAndReplacementByPosition)
{
    const Texts texts{"a", "b", "a"};
    struct Insertion {
        std::size_t index;
        Texts expected;
    };
    // An index equal to the count, 3, appends; 4 lies past the end and changes nothing.
    const std::vector<Insertion> insertions{
        {0, {"x", "a", "b", "a"}}, {2, {"a", "b", "x", "a"}}, {3, {"a", "b", "a", "x"}}, {4, texts}};
    for (const auto& insertion : insertions)
        EXPECT_EQ(arrayByAddingObjectAtIndex(texts, QString("x"), insertion.index), insertion.expected)
            << "index " << insertion.index;

    EXPECT_EQ(arrayWithoutObjectAtIndex(texts, 1), (Texts{"a", "a"}));
    // Unlike insertion, removal has no element at the count, so index 3 is already out of range.
    EXPECT_EQ(arrayWithoutObjectAtIndex(texts, 3), texts);

    // Replacement stops at the first equal element, whereas arrayWithoutObject takes them all.
    EXPECT_EQ(arrayByReplacingObject(texts, QString("a"), QString("z")), (Texts{"z", "b", "a"}));
    EXPECT_EQ(arrayByReplacingObject(texts, QString("q"), QString("z")), texts);
    EXPECT_EQ(arrayByReplacingObject(texts, QString(), QString("z")), texts);
}

} // namespace array_safe_access_test
