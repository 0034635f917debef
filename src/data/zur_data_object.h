#pragma once

// Nodes of the self-describing records of dictionary pages: named strings,
// numbers, booleans, nulls, dictionaries and lists. A container owns its
// children and destroys them with itself, so a node is added to at most one
// container. Names and string values are owned only when the matching flag
// says so; otherwise they are borrowed and must outlive the node. A tree is
// built and consumed by one thread.

#include <cstdint>
#include <list>
#include <string>

#include "common/zur_export.h"

namespace zur::data {

enum data_item_e : int32_t {
    DATA_ITEM_INVALID = 0,
    DATA_ITEM_STRING = 1,
    DATA_ITEM_DOUBLE = 2,
    DATA_ITEM_LONG = 3,
    DATA_ITEM_BOOL = 4,
    DATA_ITEM_DICTIONARY = 5,
    DATA_ITEM_LIST = 6,
    DATA_ITEM_NONE = 7,
};

class ContainerDataObject;

class ZUR_EXPORT DataObject {
public:
    DataObject(const std::string* name, data_item_e kind, bool ownsName);
    virtual ~DataObject();
    DataObject(const DataObject&) = delete;
    DataObject& operator=(const DataObject&) = delete;

    // A leaf's hash name is its name.
    virtual std::string getHashName() const;

    ContainerDataObject* parent_ = nullptr;
    const std::string* name_;
    data_item_e kind_;
    bool owns_name_;
};

class ZUR_EXPORT BoolDataObject : public DataObject {
public:
    BoolDataObject(const std::string* name, bool value, bool ownsName)
        : DataObject(name, DATA_ITEM_BOOL, ownsName), value_(value)
    {
    }
    bool value_;
};

class ZUR_EXPORT NoneDataObject : public DataObject {
public:
    NoneDataObject(const std::string* name, bool ownsName) : DataObject(name, DATA_ITEM_NONE, ownsName) {}
};

class ZUR_EXPORT LongDataObject : public DataObject {
public:
    LongDataObject(const std::string* name, int64_t value, bool ownsName)
        : DataObject(name, DATA_ITEM_LONG, ownsName), value_(value)
    {
    }
    int64_t value_;
};

class ZUR_EXPORT DoubleDataObject : public DataObject {
public:
    DoubleDataObject(const std::string* name, double value, bool ownsName)
        : DataObject(name, DATA_ITEM_DOUBLE, ownsName), value_(value)
    {
    }
    double value_;
};

class ZUR_EXPORT StringDataObject : public DataObject {
public:
    StringDataObject(const std::string* name, const std::string* value, bool ownsName, bool ownsValue)
        : DataObject(name, DATA_ITEM_STRING, ownsName), value_(value), owns_value_(ownsValue)
    {
    }
    ~StringDataObject() override;
    const std::string* value_;
    bool owns_value_;
};

class ZUR_EXPORT ContainerDataObject : public DataObject {
public:
    // A kind other than dictionary or list is logged; the node is still built.
    ContainerDataObject(const std::string* name, data_item_e kind, bool ownsName);
    ~ContainerDataObject() override;

    // Takes the child over; false for null.
    bool AddDataObject(DataObject* child);

    // "<name>.<child>" for each direct child, joined with "_".
    std::string getHashName() const override;

    std::list<DataObject*> children_;
};

} // namespace zur::data
