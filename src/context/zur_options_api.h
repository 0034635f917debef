#pragma once

// Resolving the collector options: built-in defaults, then the INI
// configuration file (section "zur"), then the environment ("ZUR_<OPTION>"),
// then the command line. Called once at start-up by the collector program.

#include "common/zur_export.h"
#include "common/zur_options.h"

ZUR_BEGIN_DECLS

// A new record, or null after a line on standard error. "help" and
// "version" end the process with status 0 from any layer.
ZUR_EXPORT zur_options_t* zur_get_options(int argc, char** argv);

// Frees the record with every text, list and the dictionary; null accepted.
ZUR_EXPORT void zur_release_options(zur_options_t* options);

ZUR_END_DECLS
