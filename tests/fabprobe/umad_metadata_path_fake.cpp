// The transfer sender's UMAD test links the library's objects without the
// metadata storage: no host has a metadata file there, so the sender
// configuration sends "0".

#include <string>

#include "metadata/zur_metadata_labels.h"

bool zur::data::MetadataStorage::GetFilePath(const std::string&, std::string&)
{
    return false;
}
