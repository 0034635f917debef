#pragma once

// The text of an on/off command: "turn on|off provider <list>" with an
// optional "from <time>", "to <time>" or "for <seconds>". Keywords may be
// shortened to any prefix; the first keyword of the table that fits wins.
// Stateless; any thread.

#include <ctime>
#include <string>

namespace zur::plugins {

struct zur_turn_args_t {
    std::string providers; // the target list
    bool providers_given = false;
    int start = 0; // seconds from `now`
    bool start_given = false;
    bool on = false;
    bool mode_given = false;
    int duration = 0;       // seconds; 0: no end
    bool end_given = false; // the duration came from an end time
    time_t now = 0;         // reference time of the parse
};

// Seconds from `now` to a local "%FT%H:%M:%S", "%FT%H:%M", a time of the day
// "%T" or "%H:%M" (on the date of `now`), or the word "now". False, logged,
// for anything else.
bool zur_parse_time_offset(const std::string& text, time_t now, int* offset);

// Parses and validates; false with the reason text otherwise. `now` becomes
// args->now.
bool zur_parse_turn_command(const std::string& text, time_t now, zur_turn_args_t* args, std::string* reason);

} // namespace zur::plugins
