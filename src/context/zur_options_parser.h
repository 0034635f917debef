#pragma once

// The option handler behind zur_get_options: one table of long options,
// one handler for every text whichever layer it comes from (INI file,
// environment, command line), and the passes that apply the layers.
//
// Start-up only: the handler uses getopt's global state and the
// process-wide error message, so one thread at a time.

#include <cstdio>
#include <string>

#include "common/zur_options.h"

namespace zur::context {

class OptionsParser {
public:
    // A record with the defaults and an empty dictionary, or null.
    static zur_options_t* CreateDefaults();
    static void Release(zur_options_t* options);

    // The whole resolution of zur_get_options.
    static zur_options_t* GetOptions(int argc, char** argv);

    // Applies one option text (null for a flag). On refusal the
    // process-wide error message holds the reason.
    static bool HandleOption(zur_options_t* options, const char* name, const char* text);

    // One pass: the file (when given), the environment, the command line.
    static bool RunPass(zur_options_t* options, const char* config_file, int argc, char** argv);

    static void PrintUsage(FILE* stream);
    static void PrintVersion(FILE* stream);

    // "$FQDN" by the host name, then "$HOSTNAME" by the name cut at its
    // first '.'.
    static std::string ExpandHostName(const std::string& text, const std::string& host_name);

    // The three buffer options: digits and an optional B, K or M suffix,
    // capped at 100 MiB; 0 for anything that does not parse.
    static uint32_t ParseSize(const char* text);
};

} // namespace zur::context
