// The tool's console, log file and settings functions.
#pragma once

void dump_to_screen(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void dump_to_log_file(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
bool should_suppress_log_info();
int get_int_from_env(const char* name, int default_value);
