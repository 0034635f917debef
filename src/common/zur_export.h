#pragma once

// Marks what a deliverable exports. Everything else is compiled hidden;
// a linker version script trims the dynamic symbol table further.
#define ZUR_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define ZUR_EXTERN_C extern "C"
#define ZUR_BEGIN_DECLS extern "C" {
#define ZUR_END_DECLS }
#else
#define ZUR_EXTERN_C
#define ZUR_BEGIN_DECLS
#define ZUR_END_DECLS
#endif
