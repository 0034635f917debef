// The ageing sweep comes with the page intake: until the caches exist
// there is nothing to age.

#include "prometheus/exporter/zur_prometheus_exporter.h"

void PrometheusExporter::clearOutdatedSourceData() {}
