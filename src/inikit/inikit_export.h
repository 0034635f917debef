#pragma once

// libinikit is built with hidden symbols; only what is marked here is
// exported.
#define INIKIT_EXPORT __attribute__((visibility("default")))
