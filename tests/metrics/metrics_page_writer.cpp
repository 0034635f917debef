// Writes the metrics page of a store filled from a file of metrics batches.
// usage: metrics_page_writer BATCHES OUTPUT.html

#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "metrics/zur_metrics_page.h"
#include "metrics/zur_metrics_parser.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: metrics_page_writer BATCHES OUTPUT.html\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    zur::metrics::MetricsData store;
    store.set_default_capacity(1000);
    zur::metrics::ZurMetricsParser::parse_metrics_to_cache(bytes.data(), bytes.data() + bytes.size(), nullptr,
                                                           store);
    std::ofstream out(argv[2], std::ios::binary);
    zur::metrics::dump_metrics_to_html(out, 1, store);
    return out ? 0 : 1;
}
