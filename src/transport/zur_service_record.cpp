// Service records through the subnet administrator: SA MADs built and
// parsed here, sent and received through the umad seam.

#include "transport/zur_service_record.h"

#include <arpa/inet.h>
#include <endian.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "transport/zur_sa_umad.h"

using zur::transport::SaUmad;

namespace {

constexpr int kSaClass = 3;
constexpr int kSaClassVersion = 2;
constexpr uint16_t kServiceRecordAttr = 0x0031;
constexpr int kMadSize = 256;
constexpr int kSaHeaderSize = 56;
constexpr int kRecordSize = 176;
constexpr int kMethodGet = 1;
constexpr int kMethodSet = 2;
constexpr int kMethodGetTable = 0x12;
constexpr int kMethodDelete = 0x15;
constexpr uint64_t kMaskAll = 0x1FFFFFFFD7ull;
constexpr uint64_t kMaskAllWithKey = 0x1FFFFFFFF7ull;
constexpr int kMaxRemovePasses = 10;
// The subnet manager's documented default SM_Key.
constexpr uint64_t kDefaultSmKey = 1;

const SaUmad& Umad()
{
    return zur::transport::CurrentSaUmad();
}

uint64_t smKeySetting()
{
    const char* text = zur_getenv("ZUR_SR_SM_KEY");
    if (!text || !*text) return kDefaultSmKey;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = strtoull(text, &end, 0);
    if (end == text || *end != '\0' || errno != 0) {
        zur_log_warning("ZUR_SR_SM_KEY is not a number, using the default SM_Key");
        return kDefaultSmKey;
    }
    return value;
}

uint64_t nowUsec()
{
    timeval tv{};
    while (gettimeofday(&tv, nullptr) != 0 && errno == EINTR) {
    }
    return uint64_t(tv.tv_sec) * 1000000u + uint64_t(tv.tv_usec);
}

void put16(uint8_t* p, uint16_t v)
{
    v = htobe16(v);
    memcpy(p, &v, 2);
}
void put32(uint8_t* p, uint32_t v)
{
    v = htobe32(v);
    memcpy(p, &v, 4);
}
void put64(uint8_t* p, uint64_t v)
{
    v = htobe64(v);
    memcpy(p, &v, 8);
}
uint16_t get16(const uint8_t* p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return be16toh(v);
}
uint64_t get64(const uint8_t* p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return be64toh(v);
}

const char* madStatusText(unsigned value)
{
    switch (value) {
    case 1: return "Bad version or class";
    case 2: return "Method not supported";
    case 3: return "Method/attribute combination not supported";
    case 7: return "Invalid value in one or more fields of attribute or attribute modifier";
    default: return "Reserved";
    }
}

const char* saStatusText(unsigned value)
{
    static const char* const kTexts[] = {"ERR_NO_RESOURCES",    "ERR_REQ_INVALID",
                                         "ERR_NO_RECORDS",      "ERR_TOO_MANY_RECORDS",
                                         "ERR_REQ_INVALID_GID", "ERR_REQ_INSUFFICIENT_COMPONENTS",
                                         "ERR_REQ_DENIED"};
    return value >= 1 && value <= 7 ? kTexts[value - 1] : "";
}

struct QueryResult {
    int status = 0;
    std::vector<uint8_t> records;
    int record_size = 0;
};

// One attempt: -1 asks for a retry (failure) with `code` the final result.
int saAttempt(services_dev_t* dev, int method, int expected, uint64_t mask, const uint8_t* record,
              QueryResult& out, int& code)
{
    const size_t umad_header = umad_size();
    std::vector<uint8_t> request(umad_header + kMadSize, 0);
    auto* head = reinterpret_cast<ib_user_mad_t*>(request.data());
    head->addr.qpn = htonl(1);
    head->addr.qkey = htonl(0x80010000);
    head->addr.lid = htons(dev->sm_lid);
    head->addr.sl = 0;
    head->addr.path_bits = 0;
    head->addr.grh_present = 1;
    head->addr.gid_index = 0;
    head->addr.hop_limit = 0;
    head->addr.traffic_class = 0;
    memcpy(head->addr.gid, &dev->subnet_prefix, 8);
    put64(head->addr.gid + 8, 0x0200000000000002ull);
    head->addr.pkey_index = dev->pkey_index;
    uint8_t* mad = request.data() + umad_header;
    mad[0] = 1;
    mad[1] = kSaClass;
    mad[2] = kSaClassVersion;
    mad[3] = static_cast<uint8_t>(method);
    const uint32_t tid = static_cast<uint32_t>(rand_r(&dev->tid_seed));
    put64(mad + 8, tid);
    put16(mad + 16, kServiceRecordAttr);
    put64(mad + 36, dev->sm_key);
    put64(mad + 48, mask);
    if (record) memcpy(mad + kSaHeaderSize, record, kRecordSize);

    if (Umad().send(dev->umad_port_id, dev->agent_id, request.data(), kMadSize, int(dev->mad_timeout_ms), 0) <
        0) {
        zur_log_error("umad_send failed: %s. attr 0x%x method 0x%x", strerror(errno), kServiceRecordAttr,
                      method);
        code = -EIO;
        return -1;
    }
    std::vector<uint8_t> answer(umad_header + kMadSize + 64, 0);
    for (;;) {
        int length = kMadSize + 64;
        int rc = Umad().recv(dev->umad_port_id, answer.data(), &length, int(dev->mad_timeout_ms));
        if (rc < 0 && errno == ENOSPC && length > 0) {
            try {
                answer.assign(umad_header + size_t(length), 0);
            } catch (...) {
                zur_log_error("Unable to realloc umad");
                code = 0;
                return -1;
            }
            rc = Umad().recv(dev->umad_port_id, answer.data(), &length, int(dev->mad_timeout_ms));
        }
        if (rc < 0) {
            zur_log_info("umad_recv returned %d (%s). attr 0x%x method 0x%x", rc, strerror(errno),
                         kServiceRecordAttr, method);
            code = -EIO;
            return -1;
        }
        const int status = umad_status(answer.data());
        if (status < 0) {
            zur_log_error("umad_status failed: %d", status);
            code = -EPROTO;
            return -1;
        }
        if (length < 24) {
            zur_log_error("MAD too short: %d bytes", length);
            code = -EPROTO;
            return -1;
        }
        const uint8_t* reply = answer.data() + umad_header;
        if (reply[1] != kSaClass) {
            zur_log_warning("Mismatched MAD class: got %d, expected %d", reply[1], kSaClass);
            continue;
        }
        if ((reply[3] & 0x7f) != expected) {
            zur_log_info("Mismatched SA method: got 0x%x, expected 0x%x", reply[3] & 0x7f, expected);
            continue;
        }
        if (!(reply[3] & 0x80)) {
            zur_log_info("Not a Response MAD");
            continue;
        }
        const uint64_t got_tid = get64(reply + 8);
        if (got_tid != tid) {
            zur_log_info("Mismatched TID: got 0x%lx, expected 0x%lx", static_cast<unsigned long>(got_tid),
                         static_cast<unsigned long>(tid));
            continue;
        }
        const uint16_t mad_status = get16(reply + 4);
        if (mad_status != 0) {
            zur_log_error("SA request failed with status 0x%04x", mad_status);
            if ((mad_status >> 2) & 7) zur_log_error("MAD status: %s", madStatusText((mad_status >> 2) & 7));
            if ((mad_status >> 8) >= 1 && (mad_status >> 8) <= 7)
                zur_log_error("SA status field: %s", saStatusText(mad_status >> 8));
            code = 0;
            return 0;
        }
        if (length <= kSaHeaderSize - 1) {
            zur_log_error("MAD too short: %d bytes", length);
            code = -EPROTO;
            return -1;
        }
        const int record_size = get16(reply + 44) * 8;
        out.record_size = record_size;
        const size_t data_length = size_t(length) - kSaHeaderSize;
        out.records.assign(reply + kSaHeaderSize, reply + kSaHeaderSize + data_length);
        if (method == kMethodGetTable) {
            code = record_size ? static_cast<int>(data_length / size_t(record_size)) : 0;
        } else {
            code = 1;
        }
        return code;
    }
}

int saQuery(services_dev_t* dev, int method, uint64_t mask, const uint8_t* record, QueryResult* out,
            bool accept_empty, int retries)
{
    int expected;
    switch (method) {
    case kMethodSet: expected = kMethodGet; break;
    case 5:
    case 6:
    case kMethodGetTable:
    case 0x13:
    case 0x14:
    case kMethodDelete: expected = method; break;
    default: zur_log_error("Unsupported SA method %d", method); return -EINVAL;
    }
    QueryResult local;
    QueryResult& result = out ? *out : local;
    int final_code = 0;
    for (int pass = 0; pass < 2; ++pass) {
        final_code = 0;
        for (int attempt = 0; attempt < retries; ++attempt) {
            int code = 0;
            const int rc = saAttempt(dev, method, expected, mask, record, result, code);
            final_code = code;
            if (rc > 0) break;
            if (rc == 0 && code == 0 && accept_empty) break;
            if (rc == 0 && code == 0)
                zur_log_info("sa_query() returned empty set, %d retries left", retries - attempt - 1);
            if (code > 0) break;
            usleep(dev->retry_interval_usec);
        }
        if (!(method == kMethodGetTable && final_code < 0)) break;
        if (pass == 1) break;
        const uint16_t old_lid = dev->lid;
        if (services_dev_update(dev) != 0) break;
        zur_log_info("%s:%d device updated", dev->dev_name, dev->port_num);
        if (dev->lid != old_lid) zur_log_warning("%s:%d LID change", dev->dev_name, dev->port_num);
    }
    zur_log_info("Found %d service records", final_code);
    if (final_code < 0) zur_log_error("Failed to query SR: %s", strerror(-final_code));
    return final_code;
}

int portQuery(services_dev_t* dev, const char* name, int port)
{
    umad_port_t info{};
    const int rc = Umad().getPort(name, port, &info);
    if (rc < 0) {
        dev->port_num = -1;
        zur_log_error("Unable to get umad ca %s port %d. %m", name ? name : "", port);
        return rc;
    }
    if (info.state != 4) {
        zur_log_error("Port %d on %s is not active", port, info.ca_name);
        Umad().releasePort(&info);
        return -100;
    }
    if (info.sm_lid < 1 || info.sm_lid > 0xBFFF) {
        zur_log_error("No SM found for port %d on %s", port, info.ca_name);
        Umad().releasePort(&info);
        return -111;
    }
    dev->sm_lid = static_cast<uint16_t>(info.sm_lid);
    dev->port_num = info.portnum;
    dev->subnet_prefix = info.gid_prefix;
    dev->port_guid = info.port_guid;
    dev->lid = static_cast<uint16_t>(info.base_lid);
    snprintf(dev->dev_name, sizeof(dev->dev_name), "%s", info.ca_name);
    zur_log_info("port state: dev_name=%s port=%d state=%d phy_state=%d link_layer=%s", info.ca_name,
                 info.portnum, int(info.state), int(info.phys_state), info.link_layer);
    zur_log_info("port lid=%u prefix=0x%lx guid=0x%lx", info.base_lid,
                 static_cast<unsigned long>(be64toh(info.gid_prefix)),
                 static_cast<unsigned long>(be64toh(info.port_guid)));
    const int released = Umad().releasePort(&info);
    if (released < 0) {
        zur_log_error("Unable to release %s port %d: %m", info.ca_name, port);
        return released;
    }
    zur_log_info("Using %s port %d", dev->dev_name, dev->port_num);
    return 0;
}

void buildRecord(const service_record_t* handle, uint64_t service_id, const uint8_t* gid, const void* data,
                 size_t data_len, const uint8_t* key, uint8_t* record)
{
    memset(record, 0, kRecordSize);
    put64(record, service_id);
    memcpy(record + 8, gid, 16);
    put16(record + 24, handle->dev->service_pkey);
    put32(record + 28, handle->lease_sec);
    if (key) memcpy(record + 32, key, 16);
    if (handle->service_name) strncpy(reinterpret_cast<char*>(record + 48), handle->service_name, 63);
    if (data) {
        record[112] = static_cast<uint8_t>(data_len);
        memcpy(record + 113, data, data_len);
    }
}

void ownGid(const services_dev_t* dev, uint8_t* gid)
{
    memcpy(gid, &dev->subnet_prefix, 8);
    memcpy(gid + 8, &dev->port_guid, 8);
}

int deleteRecord(service_record_t* handle, uint64_t service_id, const uint8_t* gid, const uint8_t* key)
{
    services_dev_t* dev = handle->dev;
    bool found = false;
    for (int i = 0; i < SERVICE_RECORD_CACHE_SLOTS; ++i) {
        if (dev->cache[i].service_id == service_id && dev->cache[i].service_name[0]) {
            memset(&dev->cache[i], 0, sizeof(dev->cache[i]));
            zur_log_info("Service 0x%016lx removed from cache %d", static_cast<unsigned long>(service_id), i);
            found = true;
            break;
        }
    }
    if (!found)
        zur_log_error("No service id 0x%016lx to remove from the cache",
                      static_cast<unsigned long>(service_id));
    uint8_t record[kRecordSize] = {};
    put64(record, service_id);
    memcpy(record + 8, gid, 16);
    put16(record + 24, dev->service_pkey);
    if (key) memcpy(record + 32, key, 16);
    const int rc = saQuery(dev, kMethodDelete, key ? 0x27 : 7, record, nullptr, true, 20);
    if (rc < 0) return rc;
    zur_log_info("Service 0x%016lx unregistered", static_cast<unsigned long>(service_id));
    return 0;
}

} // namespace

int services_dev_init(services_dev_t* dev, const char* dev_name, int port)
{
    std::vector<std::string> names;
    const int count = Umad().caNames(names, 32);
    if (count < 0) {
        const int error = errno;
        zur_log_error("Unable to get CAs' list. %m");
        return -error;
    }
    const bool asked = dev_name && *dev_name;
    for (const std::string& name : names) {
        if (asked && name != dev_name) {
            zur_log_info("Skipping device `%s', expected `%s'", name.c_str(), dev_name);
            continue;
        }
        const char* take = asked ? dev_name : name.c_str();
        if (portQuery(dev, take, port) != 0) continue;
        const int id = Umad().openPort(take, port);
        if (id < 0) {
            zur_log_warning("Unable to get umad ca %s port %d. %m", take, port);
            continue;
        }
        const int agent = Umad().registerAgent(id, kSaClass, kSaClassVersion, 1);
        if (agent < 0) {
            zur_log_error("Unable to register UMAD_CLASS_SUBN_ADM");
            Umad().closePort(id);
            continue;
        }
        dev->umad_port_id = id;
        dev->agent_id = agent;
        zur_log_info("Opened umad port to lid %u on %s port %d", unsigned(dev->sm_lid), dev->dev_name,
                     dev->port_num);
        return 0;
    }
    zur_log_error("Unable to find appropriate hca device %s from %d devices", asked ? dev_name : "", count);
    return -19;
}

int services_dev_update(services_dev_t* dev)
{
    return portQuery(dev, dev->dev_name, dev->port_num);
}

void services_dev_cleanup(services_dev_t* dev)
{
    if (!dev || dev->umad_port_id < 0) return;
    Umad().unregisterAgent(dev->umad_port_id, dev->agent_id);
    Umad().closePort(dev->umad_port_id);
    dev->umad_port_id = -1;
}

int service_record_init(service_record_t** out, const char* service_name, uint64_t service_id,
                        const char* dev_name, int port, const service_record_params_t* params)
{
    if (!out) return -EINVAL;
    *out = nullptr;
    auto* handle = static_cast<service_record_t*>(calloc(1, sizeof(service_record_t)));
    auto* dev = static_cast<services_dev_t*>(calloc(1, sizeof(services_dev_t)));
    if (!handle || !dev) {
        free(handle);
        free(dev);
        return -ENOMEM;
    }
    handle->dev = dev;
    dev->umad_port_id = -1;
    if (params) {
        handle->lease_sec = params->lease_sec;
        handle->query_retries = params->query_retries;
        dev->retry_interval_usec = params->retry_interval_usec;
        dev->sm_key = params->sm_key;
        dev->service_pkey = params->service_pkey;
        dev->mad_timeout_ms = params->mad_timeout_ms;
        dev->pkey_index = params->pkey_index;
    } else {
        handle->lease_sec = 2000;
        handle->query_retries = 20;
        dev->retry_interval_usec = 500000;
        dev->sm_key = smKeySetting();
        dev->service_pkey = 0xFFFF;
        dev->mad_timeout_ms = 200;
        dev->pkey_index = 0;
    }
    dev->tid_seed = static_cast<unsigned int>(nowUsec());
    handle->service_name = strndup(service_name ? service_name : "", 64);
    handle->service_id = service_id;
    const int rc = handle->service_name ? services_dev_init(dev, dev_name, port) : -ENOMEM;
    if (rc != 0) {
        free(handle->service_name);
        free(dev);
        free(handle);
        return rc;
    }
    *out = handle;
    return 0;
}

int service_record_init_via_guid(service_record_t** out, const char* service_name, uint64_t service_id,
                                 uint64_t port_guid, const service_record_params_t* params)
{
    if (out) *out = nullptr;
    std::string name;
    int port = 0;
    if (port_guid) {
        std::vector<std::string> names;
        if (Umad().caNames(names, 32) < 0) {
            zur_log_error("unable to umad_get_cas_names");
            return 1;
        }
        bool found = false;
        for (const std::string& ca : names) {
            std::vector<uint64_t> guids;
            if (Umad().caPortGuids(ca.c_str(), guids, 11) < 0) {
                zur_log_error("unable to umad_get_ca_portguids");
                return 1;
            }
            for (size_t i = 0; i < guids.size(); ++i) {
                if (guids[i] == port_guid) {
                    name = ca;
                    port = static_cast<int>(i);
                    found = true;
                    break;
                }
            }
            if (found) break;
        }
        if (!found) {
            zur_log_error("unable to find requested guid 0x%lx", static_cast<unsigned long>(port_guid));
            return 1;
        }
    }
    const int type = Umad().caNodeType(name.empty() ? nullptr : name.c_str());
    if (type < 0) {
        zur_log_error("unable to umad_get_ca");
        return 1;
    }
    if (type < 1 || type > 3) {
        zur_log_error("Type %d of node '%s' is not an IB node type", type, name.c_str());
        return 1;
    }
    return service_record_init(out, service_name, service_id, name.empty() ? nullptr : name.c_str(), port,
                               params)
               ? 1
               : 0;
}

int service_record_query_service(service_record_t* handle, service_record_out_t* out, int capacity,
                                 int retries)
{
    if (!handle) return -EINVAL;
    QueryResult result;
    const int rc =
        saQuery(handle->dev, kMethodGetTable, 0, nullptr, &result, false, retries < 0 ? 20 : retries);
    if (rc <= 0) return rc;
    const size_t name_length = strlen(handle->service_name);
    int copied = 0;
    const size_t size = size_t(result.record_size);
    for (size_t offset = 0;
         size >= kRecordSize && offset + size <= result.records.size() && copied < capacity; offset += size) {
        const uint8_t* record = result.records.data() + offset;
        const char* name = reinterpret_cast<const char*>(record + 48);
        if (strnlen(name, 64) != name_length || memcmp(name, handle->service_name, name_length) != 0)
            continue;
        service_record_out_t& o = out[copied];
        memset(&o, 0, sizeof(o));
        o.service_id = get64(record);
        memcpy(o.service_name, name, 63);
        memcpy(o.service_data, record + 112, 64);
        memcpy(o.service_gid, record + 8, 16);
        o.lease = handle->lease_sec;
        zur_log_info("Found SR: %d) %s 0x%016lx", copied, o.service_name,
                     static_cast<unsigned long>(o.service_id));
        ++copied;
    }
    return copied;
}

int service_record_register_service(service_record_t* handle, const void* data, size_t data_len,
                                    const uint8_t* service_key, bool remove_others)
{
    if (!handle) return -EINVAL;
    if (data_len > SERVICE_RECORD_MAX_DATA_LEN) {
        zur_log_error("Unable to register service with data len %zu, max data len should be %d", data_len,
                      SERVICE_RECORD_MAX_DATA_LEN);
        return -22;
    }
    services_dev_t* dev = handle->dev;
    uint8_t gid[16];
    ownGid(dev, gid);
    uint8_t record[kRecordSize];
    buildRecord(handle, handle->service_id, gid, data, data_len, service_key, record);
    const int rc =
        saQuery(dev, kMethodSet, service_key ? kMaskAllWithKey : kMaskAll, record, nullptr, true, 20);
    if (rc < 0) {
        zur_log_error("Couldn't register new SR (%d)", rc);
        return rc;
    }
    int slot = -1;
    for (int i = 0; i < SERVICE_RECORD_CACHE_SLOTS && slot < 0; ++i)
        if (!dev->cache[i].service_name[0] || dev->cache[i].service_id == handle->service_id) slot = i;
    if (slot >= 0) {
        service_record_out_t& o = dev->cache[slot];
        memset(&o, 0, sizeof(o));
        o.service_id = handle->service_id;
        snprintf(o.service_name, sizeof(o.service_name), "%s", handle->service_name);
        memcpy(o.service_data, record + 112, 64);
        memcpy(o.service_gid, gid, 16);
        o.lease = handle->lease_sec;
        zur_log_info("Service 0x%016lx saved in cache %d", static_cast<unsigned long>(handle->service_id),
                     slot);
    } else {
        zur_log_warning("No room to save service record '%s' id 0x%016lx", handle->service_name,
                        static_cast<unsigned long>(handle->service_id));
    }
    zur_log_info("Service '%s' id 0x%016lx is registered", handle->service_name,
                 static_cast<unsigned long>(handle->service_id));
    zur_log_info("Registered new service, with id 0x%016lx", static_cast<unsigned long>(handle->service_id));
    if (!remove_others) return 0;
    // Bounded: a record that keeps coming back is reported, not chased forever.
    for (int pass = 0; pass < kMaxRemovePasses; ++pass) {
        std::vector<service_record_out_t> found(64);
        const int count = service_record_query_service(handle, found.data(), 64, int(handle->query_retries));
        bool deleted = false;
        for (int i = 0; i < count; ++i) {
            if (found[i].service_id == handle->service_id && memcmp(found[i].service_gid, gid, 16) == 0)
                continue;
            zur_log_warning("Previous SR 0x%lx isnot the same as new SR 0x%lx",
                            static_cast<unsigned long>(found[i].service_id),
                            static_cast<unsigned long>(handle->service_id));
            const int del = deleteRecord(handle, found[i].service_id, found[i].service_gid, service_key);
            if (del == 0) {
                zur_log_info("Unregistered old service with id 0x%016lx",
                             static_cast<unsigned long>(found[i].service_id));
                deleted = true;
            } else {
                zur_log_warning("Couldn't unregister old SR with id 0x%016lx: %s",
                                static_cast<unsigned long>(found[i].service_id), strerror(-del));
            }
        }
        if (!deleted) return 0;
    }
    zur_log_error("Previous service records of '%s' keep coming back after %d passes", handle->service_name,
                  kMaxRemovePasses);
    return -EAGAIN;
}

int service_record_unregister_service(service_record_t* handle, const uint8_t* service_key)
{
    if (!handle) return 0;
    std::vector<service_record_out_t> found(64);
    const int count = service_record_query_service(handle, found.data(), 64, int(handle->query_retries));
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        if (found[i].service_id != handle->service_id) continue;
        const int del = deleteRecord(handle, found[i].service_id, found[i].service_gid, service_key);
        if (del == 0) {
            zur_log_info("Unregistered old service with id 0x%016lx",
                         static_cast<unsigned long>(found[i].service_id));
        } else {
            zur_log_warning("Couldn't unregister old SR with id 0x%016lx: %s",
                            static_cast<unsigned long>(found[i].service_id), strerror(-del));
            ++failed;
        }
    }
    return failed;
}

void service_record_printout_service(const service_record_out_t* records, int count)
{
    zur_log_info("SRs info:");
    for (int i = 0; records && i < count; ++i) {
        char gid[INET6_ADDRSTRLEN] = {};
        inet_ntop(AF_INET6, records[i].service_gid, gid, sizeof(gid));
        zur_log_info("%d) id=0x%016lx name=%s port_gid=%s lease=%dsec data=%p", i,
                     static_cast<unsigned long>(records[i].service_id), records[i].service_name, gid,
                     int(records[i].lease), static_cast<const void*>(records[i].service_data));
        log_hex(records[i].service_data, sizeof(records[i].service_data));
    }
}

int service_record_cleanup(service_record_t* handle)
{
    if (!handle) return 0;
    services_dev_cleanup(handle->dev);
    free(handle->dev);
    free(handle->service_name);
    free(handle);
    return 0;
}
