// Stand-in for the maker's register-access library: mopen opens the VPD
// image "<FAKE_VOPRI_VPD_DIR>/<device>.vpd"; kvpd_read4 reads four bytes of
// it (a read past its end fails with code 5). Variants built without
// kvpd_read4 or mread4 stand for libraries that lack them.

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "device/zur_vopri_api.h"

struct vopri_device {
    std::vector<unsigned char> image;
};

extern "C" {

__attribute__((visibility("default"))) vopri_device_t* mopen(const char* device_name)
{
    const char* dir = getenv("FAKE_VOPRI_VPD_DIR");
    std::ifstream in(std::string(dir ? dir : ".") + "/" + device_name + ".vpd", std::ios::binary);
    if (!in) {
        errno = ENOENT;
        return nullptr;
    }
    auto* device = new vopri_device();
    device->image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return device;
}

__attribute__((visibility("default"))) int mclose(vopri_device_t* device)
{
    delete device;
    return 0;
}

#ifndef FAKE_VOPRI_WITHOUT_MREAD4
__attribute__((visibility("default"))) int mread4(vopri_device_t* /*device*/, uint32_t /*offset*/,
                                                  uint32_t* value)
{
    *value = 0;
    return 0;
}
#endif

#ifndef FAKE_VOPRI_WITHOUT_KVPD
__attribute__((visibility("default"))) int kvpd_read4(vopri_device_t* device, uint32_t offset,
                                                      uint32_t* value)
{
    if (static_cast<size_t>(offset) + 4 > device->image.size()) return 5;
    memcpy(value, device->image.data() + offset, 4);
    return 0;
}
static_assert(std::is_same_v<decltype(&kvpd_read4), vopri_kvpd_read4_fn>);
#endif

} // extern "C"

static_assert(std::is_same_v<decltype(&mopen), vopri_mopen_fn>);
