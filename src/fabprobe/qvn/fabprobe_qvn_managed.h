#pragma once

// The managed-switch client: asks the fabric manager to run commands on
// the managed switches periodically and post each switch's results to this
// process's exporter ("/management/key_value"), then reads them back from
// the exporter's key-value store into the switch plug-in's managed map.
//
// Threads: retrieve_managed_switch_data runs on "fpb_sw_data" with the
// switch plug-in's events context; it holds the plug-in's managed data
// lock only while it parses one command object.

#include <cstddef>
#include <cstdint>
#include <string>

// What _json_parser reads: a file path or the text itself.
typedef enum json_type {
    JSON_FILE = 0,
    JSON_STR = 1,
} json_t;

void* retrieve_managed_switch_data(void* context);

// 0 accepted, 1 another answer code, 2 not buildable, else libcurl's code.
int send_switch_request();
size_t send_switch_request_callback(char* data, size_t size, size_t count, void* request_id);
// The request's compact JSON text (malloc, caller frees) or null.
char* get_switch_request();

int get_managed_switch_sample_rate();
// The duration text in use (read once per process).
const char* get_managed_switch_duration();
uint64_t get_managed_switch_duration_sec(const char* duration);
// Three intervals, at least 1800 s, as "%02d:%02d:%02d".
void set_formatted_default_duration(int interval, char* out, size_t size);
uint64_t get_update_iteration(uint64_t access_rate);
uint64_t get_update_iteration(uint64_t access_rate, uint64_t duration_sec);
bool should_update_request(uint64_t& counter, uint64_t limit);
void update_request();

// One result document: its "timestamp", or 1 when it cannot be read or no
// switch GUID is found.
uint64_t parse_json_str(const char* key, const char* text);
int parse_json_file(const char* path);
uint64_t _json_parser(json_t kind, const char* input, const char* key);

int _main();
