#pragma once

// Forwards a producer's data pages, and the schemas they need, to a
// telemetry-transfer receiver through one sender; or logs the message
// contexts instead (dry run). Driven by one thread at a time; no lock.

#include <cstdint>
#include <set>
#include <string>

#include "data/zur_data_page.h"
#include "data/zur_type_system.h"
#include "transport/zur_dt.h"
#include "transport/zur_dt_sender.h"

class UmadExporter {
public:
    UmadExporter(int dest_lid, int dest_qpn, unsigned int qkey);
    ~UmadExporter();
    UmadExporter(const UmadExporter&) = delete;
    UmadExporter& operator=(const UmadExporter&) = delete;

    bool start();
    void setMsgCtx(unsigned long node_guid, unsigned short port, unsigned int user_word);
    bool onDataPage(zur_data_page_t const* page, zur_type_system_t const* type_system);
    bool updateMsgCtx(zur_data_page_t const* page, zur_type_system_t const* type_system);
    bool setSchemaId(zur_type_system_t const* type_system, unsigned char* out_id);
    bool sendSchema(zur_type_system_t const* type_system);
    void sendSchemaIfNeeded(zur_type_system_t const* type_system);

private:
    zur_dt_message_context_t context_{};
    zur_dt_sender_t* sender_ = nullptr;
    int dest_lid_;
    int dest_qpn_;
    uint32_t qkey_;
    bool dry_run_;
    bool schemas_before_data_;
    std::set<std::string> sent_schemas_;
};
