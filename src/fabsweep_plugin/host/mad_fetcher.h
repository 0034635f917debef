// The tool's MAD fetcher. The plug-in carries the pieces the tool's headers
// define inline; the rest (construction, fetch, resolve, the typed handler)
// is the tool's.
#pragma once

#include <string>

#include "fabsweep_plugin/host/fabric_errors.h"
#include "packets/layouts/vs_switch_network.h"

class FabProbe;
class IBNode;
class IBPort;

class MadFetcher {
public:
    MadFetcher(const std::string& name, FabProbe* p_fabprobe, list_p_fabric_general_err& errors, int options,
               int gmp_capability_bit, int smp_capability_bit);
    virtual ~MadFetcher();
    virtual void set_repeat(IBNode*) {}
    virtual void set_repeat(IBPort*) {}
    virtual int validate(IBNode*) { return 0; }
    virtual int validate(IBPort*) { return 0; }
    virtual int resolve(IBNode* node) = 0;
    virtual void finish() = 0;
    virtual void response(void* clbck_data, int status, void* attr_data) = 0;

    // Sends the attribute to every node it resolves; the result code of the run.
    int fetch(bool by_direct_route);

    std::string name;
    FabProbe* p_fabprobe;
    list_p_fabric_general_err* p_errors;
    int options;
    int gmp_capability_bit;
    int smp_capability_bit;
};

template <class T> class MadFetcherT : public MadFetcher {
public:
    using MadFetcher::MadFetcher;
    void response(void* clbck_data, int status, void* attr_data) override
    {
        handle(clbck_data, status, static_cast<T*>(attr_data));
    }
    virtual void handle(void* clbck_data, int status, T* attr) = 0;
};

class MadFetcherVSSwitchNetworkInfo : public MadFetcherT<VS_SwitchNetworkInfo> {
public:
    MadFetcherVSSwitchNetworkInfo(const std::string& name, FabProbe* p_fabprobe,
                                  list_p_fabric_general_err& errors, int options, int gmp_capability_bit,
                                  int smp_capability_bit);
    ~MadFetcherVSSwitchNetworkInfo() override;
    int resolve(IBNode* node) override;
    void finish() override;
    void handle(void* clbck_data, int status, VS_SwitchNetworkInfo* attr) override;
};
