#include "common/Models/Base/DravoModelArrayAdditions.h"

#include "tests/support/TestRecords.h"

#include <gtest/gtest.h>

namespace kivo::test {
namespace dravo_model_array_additions_test {

using Profiles = QList<std::shared_ptr<TestProfile>>;

std::shared_ptr<TestProfile> profile(std::optional<qint64> id, const QString& name = {},
                                     std::optional<qint64> version = {})
{
    auto record = std::make_shared<TestProfile>();
    record->setModelId(id);
    record->setFirstName(name);
    record->setLockVersion(version);
    return record;
}

std::vector<std::optional<qint64>> ids(const Profiles& list)
{
    std::vector<std::optional<qint64>> values;
    for (const auto& element : list)
        values.push_back(element->modelId());
    return values;
}

TEST(DravoModelArrayAdditionsTest, SortsKeepUnsavedRecordsTogetherAndAreStable)
{
    const auto unsavedA = profile(std::nullopt, "a");
    const auto unsavedB = profile(std::nullopt, "b");
    const Profiles list{profile(3), unsavedA, profile(1), unsavedB, profile(2)};
    using Ids = std::vector<std::optional<qint64>>;
    EXPECT_EQ(ids(modelsSortedById(list)), (Ids{1, 2, 3, std::nullopt, std::nullopt}));
    EXPECT_EQ(modelsSortedById(list).at(3), unsavedA);
    EXPECT_EQ(ids(modelsSortedByIdReverse(list)), (Ids{std::nullopt, std::nullopt, 3, 2, 1}));
    EXPECT_EQ(modelsSortedByIdReverse(list).at(1), unsavedB);
    EXPECT_EQ(modelsUnsavedModels(list), (Profiles{unsavedA, unsavedB}));

    Profiles dated{profile(1), profile(2), profile(3), profile(4)};
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1000);
    dated[0]->setCreatedAt(t0.addSecs(5));
    dated[1]->setCreatedAt(t0);
    dated[3]->setCreatedAt(t0); // equal dates keep their order; no date goes last
    EXPECT_EQ(ids(modelsSortedCreatedAt(dated)), (Ids{2, 4, 1, 3}));
}

TEST(DravoModelArrayAdditionsTest, FindsByIdentityAndById)
{
    const Profiles list{profile(1, "one"), profile(std::nullopt, "new"), profile(2, "two")};
    EXPECT_TRUE(containsDravoModel(list, profile(2)));
    EXPECT_FALSE(containsDravoModel(list, profile(3)));
    EXPECT_FALSE(containsDravoModel(list, profile(std::nullopt))); // a new record is nobody but itself
    EXPECT_TRUE(containsDravoModel(list, list[1]));
    EXPECT_FALSE(containsDravoModel(list, std::make_shared<TestCall>()));
    EXPECT_EQ(findMatchingDravoModel(list, profile(2)), list[2]);
    EXPECT_EQ(findDravoModelWithId(list, 1), list[0]);
    EXPECT_EQ(findDravoModelWithId(list, std::nullopt), nullptr);
    EXPECT_TRUE(modelIdEqualToModelIdBlock(2)(list[2].get()));
    EXPECT_FALSE(modelIdEqualToModelIdBlock(std::nullopt)(list[1].get()));
    EXPECT_TRUE(modelUnsavedModelIdBlock()(list[1].get()));

    EXPECT_TRUE(containsSameModelIds(list, Profiles{profile(1), profile(std::nullopt), profile(2)}, true));
    EXPECT_FALSE(containsSameModelIds(list, Profiles{profile(2), profile(1), profile(std::nullopt)}, true));
    EXPECT_TRUE(containsSameModelIds(list, Profiles{profile(2), profile(1), profile(std::nullopt)}, false));
    EXPECT_FALSE(containsSameModelIds(list, Profiles{profile(2), profile(1)}, false));
}

TEST(DravoModelArrayAdditionsTest, UpdatesMergeIntoTheRecordsAlreadyHeld)
{
    const auto held = profile(1, "held", 4);
    const Profiles list{held, profile(2, "two")};

    EXPECT_EQ(modelsWithUpdatedModel(list, std::shared_ptr<TestProfile>()), list);
    EXPECT_EQ(modelsWithUpdatedModel(list, profile(1, "older", 3)), list);
    EXPECT_EQ(held->firstName(), "held");
    EXPECT_EQ(modelsWithUpdatedModel(list, profile(1, "newer", 5)), list);
    EXPECT_EQ(held->firstName(), "newer");
    const auto third = profile(3, "three");
    EXPECT_EQ(modelsWithUpdatedModel(list, third), (Profiles{held, list[1], third}));

    // Fresh copies from the service take the place of what is held, keeping the fresh order.
    const auto fresh = Profiles{profile(2, "two again"), profile(9, "nine"), profile(1, "one again")};
    const Profiles merged = updatedModelsFromExistingModels(fresh, std::optional<Profiles>(list));
    EXPECT_EQ(merged, (Profiles{list[1], fresh[1], held}));
    EXPECT_EQ(list[1]->firstName(), "two again");
    EXPECT_EQ(held->firstName(), "one again");
    EXPECT_EQ(updatedModelsFromExistingModels(fresh, std::nullopt), fresh);

    Profiles removable{profile(1), profile(2), profile(2)};
    const Profiles before = removable;
    removeDravoModel(removable, profile(7));
    EXPECT_EQ(removable, before);
    removeDravoModel(removable, profile(2));
    EXPECT_EQ(removable, (Profiles{before[0], before[2]}));
}

// A page merged at once gives what merging its records one by one gives: the same records
// updated, the same ones appended, in the same order.
TEST(DravoModelArrayAdditionsTest, APageMergedAtOnceIsThePageMergedOneByOne)
{
    using Records = QList<std::shared_ptr<DravoModel>>;
    struct Fixture {
        Records list;
        Records page;
    };
    auto call = [](qint64 id, const QString& title) {
        auto record = std::make_shared<TestCall>();
        record->setModelId(id);
        record->setTitle(title);
        return record;
    };
    // Made twice: the merges change the records they update.
    auto make = [&] {
        Fixture f;
        const auto unsaved = profile(std::nullopt, "unsaved");
        f.list = {profile(1, "one"),
                  call(1, "call one"),
                  profile(2, "first two"),
                  profile(2, "second two"),
                  unsaved,
                  nullptr};
        const auto fresh = profile(std::nullopt, "fresh");
        f.page = {
            profile(2, "two again"),        // the first of the two held with id 2
            call(1, "call again"),          // the call, not the profile with the same id
            nullptr,                        // passed over
            unsaved,                        // the held object itself
            fresh,                          // new: appended
            fresh,                          // now held: not appended again
            profile(std::nullopt, "other"), // another record without an id: appended
            profile(7, "seven"),            // appended
            profile(7, "seven again"),      // merges into the one just appended
            profile(1, "one again"),
        };
        return f;
    };
    auto describe = [](const Records& records) {
        std::vector<std::string> out;
        for (const auto& record : records) {
            if (!record) {
                out.emplace_back("null");
            } else if (const auto p = std::dynamic_pointer_cast<TestProfile>(record)) {
                out.push_back("profile " + p->firstName().toStdString());
            } else {
                out.push_back("call " + std::static_pointer_cast<TestCall>(record)->title().toStdString());
            }
        }
        return out;
    };

    Fixture one = make();
    Records byOne = one.list;
    for (const auto& record : one.page)
        byOne = modelsWithUpdatedModel(byOne, record);
    Fixture batch = make();
    const Records atOnce = modelsWithUpdatedModels(batch.list, batch.page);

    EXPECT_EQ(describe(atOnce), describe(byOne));
    EXPECT_EQ(
        describe(atOnce),
        (std::vector<std::string>{"profile one again", "call call again", "profile two again", "profile second two",
                                  "profile unsaved", "null", "profile fresh", "profile other", "profile seven again"}));
    // The held records are the ones kept, the page's copies only lent their values.
    for (qsizetype i = 0; i < batch.list.size(); ++i)
        EXPECT_EQ(atOnce.at(i), batch.list.at(i)) << i;
    EXPECT_EQ(atOnce.at(6), batch.page.at(4));
}

// Merging into a sorted list gives the full merge and sort, whether the page is a plain page of
// older records (put in front) or not (an overlap, a duplicate, an unsaved record, a newer one).
TEST(DravoModelArrayAdditionsTest, AMergeIntoASortedListIsTheFullMergeAndSort)
{
    struct Case {
        const char* what;
        std::vector<std::optional<qint64>> list;
        std::vector<std::optional<qint64>> page;
    };
    const std::vector<Case> cases = {
        {"older page, out of order", {10, 11, 12, std::nullopt}, {7, 3, 5}},
        {"older page into an empty list", {}, {4, 2}},
        {"a page reaching the first id", {10, 11}, {9, 10}},
        {"a newer record", {10, 11}, {3, 12}},
        {"the same record twice", {10, 11}, {3, 3}},
        {"an unsaved record", {10, 11}, {3, std::nullopt}},
        {"a list of unsaved records only", {std::nullopt}, {3}},
    };
    for (const Case& c : cases) {
        // Made twice: the merges change the records they update.
        const auto make = [](const std::vector<std::optional<qint64>>& values) {
            Profiles list;
            for (size_t i = 0; i < values.size(); ++i)
                list.append(profile(values[i], QString::number(i)));
            return list;
        };
        const Profiles list = make(c.list);
        const Profiles page = make(c.page);
        const Profiles merged = modelsMergedSortedById(list, page);
        const Profiles full = modelsSortedById(modelsWithUpdatedModels(make(c.list), make(c.page)));
        EXPECT_EQ(ids(merged), ids(full)) << c.what;
        std::vector<QString> names;
        std::vector<QString> fullNames;
        for (qsizetype i = 0; i < merged.size(); ++i) {
            names.push_back(merged.at(i)->firstName());
            fullNames.push_back(full.at(i)->firstName());
        }
        EXPECT_EQ(names, fullNames) << c.what;
        // The held records stay the ones held.
        for (const auto& held : list)
            EXPECT_TRUE(merged.contains(held)) << c.what;
    }
}

} // namespace dravo_model_array_additions_test
} // namespace kivo::test
