/*
 * Checks trees of data objects: how a container joins its children's names into a hash name, and
 * who frees what. Adding a child hands it to the container, so destroying the root must destroy
 * the whole tree, while names and values passed as borrowed stay with the test.
 */
#include <gtest/gtest.h>

#include <string>

#include "data/page_test_support.h"
#include "data/zur_data_object.h"

namespace {

using namespace zur::data;
using zur::test::LogCapture;

// Counts destructions so that the test sees each node destroyed once.
class CountedLeaf : public LongDataObject {
public:
    CountedLeaf(const std::string* name, int* counter) : LongDataObject(name, 1, false), counter_(counter) {}
    ~CountedLeaf() override { ++*counter_; }

private:
    int* counter_;
};

TEST(DataObjectTest, HashNamesUseDirectChildren)
{
    ContainerDataObject record(new std::string("rec"), DATA_ITEM_DICTIONARY, true);
    EXPECT_EQ(record.getHashName(), "");
    ASSERT_TRUE(record.AddDataObject(new LongDataObject(new std::string("a"), 1, true)));
    auto* nested = new ContainerDataObject(new std::string("b"), DATA_ITEM_LIST, true);
    nested->AddDataObject(new BoolDataObject(new std::string("deep"), true, true));
    ASSERT_TRUE(record.AddDataObject(nested));
    EXPECT_EQ(nested->parent_, &record);
    // Each direct child contributes "rec." and its name, joined by an underscore. The list's own
    // child "deep" is left out here and appears only in the list's hash name.
    EXPECT_EQ(record.getHashName(), "rec.a_rec.b");
    EXPECT_EQ(nested->getHashName(), "b.deep");
    EXPECT_EQ(record.children_.front()->getHashName(), "a");
    EXPECT_EQ(record.children_.front()->kind_, DATA_ITEM_LONG);
}

TEST(DataObjectTest, OwnershipAndRefusals)
{
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    int destroyed = 0;
    const std::string name = "leaf";
    const std::string kept = "value";
    {
        // A container given a scalar kind logs an error but still accepts children.
        ContainerDataObject odd(nullptr, DATA_ITEM_LONG, false);
        EXPECT_EQ(log.count("[zur_dictionary] initialized ContainerDataObject with invalid type"), 1u);
        EXPECT_FALSE(odd.AddDataObject(nullptr));
        EXPECT_EQ(log.count("[zur_dictionary] cannot add NULL as a data object"), 1u);
        auto* inner = new ContainerDataObject(nullptr, DATA_ITEM_DICTIONARY, false);
        inner->AddDataObject(new CountedLeaf(&name, &destroyed));
        inner->AddDataObject(new CountedLeaf(&name, &destroyed));
        odd.AddDataObject(inner);
        odd.AddDataObject(new CountedLeaf(&name, &destroyed));
        odd.AddDataObject(new StringDataObject(&name, &kept, false, false));
        // The last flag hands over the value and the one before it the name, so only this string
        // is freed with its object.
        odd.AddDataObject(new StringDataObject(&name, new std::string("owned"), false, true));
        odd.AddDataObject(new NoneDataObject(nullptr, false));
        odd.AddDataObject(new DoubleDataObject(nullptr, 0.5, false));
    }
    // Two leaves under inner and one directly under odd.
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(kept, "value");
}

} // namespace
