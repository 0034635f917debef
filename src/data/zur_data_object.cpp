#include "data/zur_data_object.h"

#include "common/zur_log.h"

namespace zur::data {

DataObject::DataObject(const std::string* name, data_item_e kind, bool ownsName)
    : name_(name), kind_(kind), owns_name_(ownsName)
{
}

DataObject::~DataObject()
{
    if (owns_name_) delete name_;
}

std::string DataObject::getHashName() const
{
    return name_ ? *name_ : std::string();
}

StringDataObject::~StringDataObject()
{
    if (owns_value_) delete value_;
}

ContainerDataObject::ContainerDataObject(const std::string* name, data_item_e kind, bool ownsName)
    : DataObject(name, kind, ownsName)
{
    if (kind != DATA_ITEM_DICTIONARY && kind != DATA_ITEM_LIST) {
        zur_log_error("[zur_dictionary] initialized ContainerDataObject with invalid type");
    }
}

ContainerDataObject::~ContainerDataObject()
{
    while (!children_.empty()) {
        DataObject* child = children_.front();
        children_.pop_front();
        delete child;
    }
}

bool ContainerDataObject::AddDataObject(DataObject* child)
{
    if (!child) {
        zur_log_error("[zur_dictionary] cannot add NULL as a data object");
        return false;
    }
    child->parent_ = this;
    children_.push_back(child);
    return true;
}

std::string ContainerDataObject::getHashName() const
{
    const std::string own = name_ ? *name_ : std::string();
    std::string hash;
    bool first = true;
    for (const DataObject* child : children_) {
        if (!first) hash += '_';
        first = false;
        hash += own;
        hash += '.';
        if (child->name_) hash += *child->name_;
    }
    return hash;
}

} // namespace zur::data
