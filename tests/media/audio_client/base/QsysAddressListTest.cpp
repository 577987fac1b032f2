/*
 * Tests the linked list of local address texts: collecting the machine's addresses, counting,
 * copying, comparing and freeing. makeList builds input lists by hand and texts turns a list back
 * into a vector, so order and content can be compared at once. Lists built here and lists returned
 * by the functions are both released with qsys_address_list_free.
 */
#include "media/audio_client/base/qsys_address_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace qsys_address_list_test {

// A list holding the given texts in order.
qsys_address_list* makeList(const std::vector<std::string>& addresses)
{
    auto* list = static_cast<qsys_address_list*>(calloc(1, sizeof(qsys_address_list)));
    // Points at the link to fill next, first the list head and then each entry's next, so the
    // first entry needs no special case. The zeroed memory from calloc ends the chain, and an
    // empty input leaves first null.
    qsys_address_entry** next = &list->first;
    for (const std::string& address : addresses) {
        auto* entry = static_cast<qsys_address_entry*>(calloc(1, sizeof(qsys_address_entry)));
        entry->address = strdup(address.c_str());
        *next = entry;
        next = &entry->next;
    }
    return list;
}

// Copies each text, so the result can still be compared after the list is freed.
std::vector<std::string> texts(const qsys_address_list* list)
{
    std::vector<std::string> result;
    for (const qsys_address_entry* entry = list->first; entry; entry = entry->next)
        result.push_back(entry->address);
    return result;
}

TEST(QsysAddressListTest, LocalAddressesHoldLoopbackOnceAndNoDuplicates)
{
    qsys_address_list* list = nullptr;
    ASSERT_EQ(qsys_get_local_addresses(&list), 0);
    ASSERT_NE(list, nullptr);
    std::vector<std::string> found = texts(list);
    EXPECT_EQ(std::count(found.begin(), found.end(), "127.0.0.1"), 1);
    // A set drops repeats, so equal sizes mean that no address occurs twice.
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()).size(), found.size());
    EXPECT_EQ(qsys_address_list_count(list), static_cast<int>(found.size()));
    qsys_address_list_free(list);
    EXPECT_EQ(qsys_get_local_addresses(nullptr), -1);
}

TEST(QsysAddressListTest, CopyKeepsOrderAndIsIndependent)
{
    qsys_address_list* source = makeList({"10.1.2.3", "127.0.0.1", "::1"});
    qsys_address_list* copy = nullptr;
    ASSERT_EQ(qsys_address_list_copy(source, &copy), 0);
    EXPECT_EQ(texts(copy), texts(source));
    EXPECT_NE(copy->first->address, source->first->address);
    EXPECT_TRUE(qsys_address_list_equal(source, copy));
    qsys_address_list_free(source);
    // Read after the source was freed, which works only if the copy owns its entries and texts.
    EXPECT_EQ(texts(copy), (std::vector<std::string>{"10.1.2.3", "127.0.0.1", "::1"}));
    qsys_address_list_free(copy);

    // The non-null start value shows that a failed copy sets the output to null.
    qsys_address_list* out = reinterpret_cast<qsys_address_list*>(1);
    EXPECT_EQ(qsys_address_list_copy(nullptr, &out), -1);
    EXPECT_EQ(out, nullptr);
    // An empty list is valid input, unlike null: the copy succeeds and counts 0.
    qsys_address_list* empty = makeList({});
    ASSERT_EQ(qsys_address_list_copy(empty, &out), 0);
    EXPECT_EQ(qsys_address_list_count(out), 0);
    qsys_address_list_free(out);
    qsys_address_list_free(empty);
    qsys_address_list_free(nullptr);
}

TEST(QsysAddressListTest, EqualityNeedsSameTextsSameOrderAndANonEmptyFirstList)
{
    using Texts = std::vector<std::string>;
    // Order and length both matter, in either direction. Two empty lists compare as unequal, so a
    // true result also means that there is at least one address.
    struct Case {
        Texts a;
        Texts b;
        bool equal;
    } cases[] = {
        {{"127.0.0.1", "::1"}, {"127.0.0.1", "::1"}, true},
        {{"127.0.0.1", "::1"}, {"::1", "127.0.0.1"}, false},
        {{"127.0.0.1", "::1"}, {"127.0.0.1"}, false},
        {{"127.0.0.1"}, {"127.0.0.1", "::1"}, false},
        {{}, {}, false},
        {{"127.0.0.1"}, {}, false},
    };
    for (const Case& c : cases) {
        qsys_address_list* a = makeList(c.a);
        qsys_address_list* b = makeList(c.b);
        EXPECT_EQ(qsys_address_list_equal(a, b), c.equal) << c.a.size() << " vs " << c.b.size();
        qsys_address_list_free(a);
        qsys_address_list_free(b);
    }
    qsys_address_list* one = makeList({"127.0.0.1"});
    EXPECT_FALSE(qsys_address_list_equal(one, nullptr));
    EXPECT_FALSE(qsys_address_list_equal(nullptr, one));
    EXPECT_EQ(qsys_address_list_count(nullptr), 0);
    qsys_address_list_free(one);
}

} // namespace qsys_address_list_test
