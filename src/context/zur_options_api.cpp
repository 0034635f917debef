/*
 * Puts plain functions over the options parser; a standard exception raised while resolving
 * becomes a line on standard error and a null result.
 */
#include "context/zur_options_api.h"

#include <cstdio>
#include <exception>

#include "context/zur_options_parser.h"

zur_options_t* zur_get_options(int argc, char** argv)
{
    try {
        return zur::context::OptionsParser::GetOptions(argc, argv);
    } catch (const std::exception& e) {
        fprintf(stderr, "Failed to resolve options: %s\n", e.what());
    }
    return nullptr;
}

void zur_release_options(zur_options_t* options)
{
    zur::context::OptionsParser::Release(options);
}
