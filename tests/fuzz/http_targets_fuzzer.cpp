// HTTP request targets as the router parses them (path, query parameters,
// exact routes, prefix patterns, the unknown-target function), query texts
// and parameters as the row-filter language reads them (FilterSpecs, then a
// typed predicate per scalar type, applied once), and targets through the
// exporter's own data routes: its reading of the path (output type, labels,
// counters, source, set type and name, dictionaries) and of the control and
// filter parameters, rendered over two cached sources. The first byte picks
// the entry; for the routers the second picks the method.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>

#include "filters/zur_operation_factory.h"
#include "fuzz/fuzz_support.h"
#include "http/router.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"
#include "prometheus/zur_pt_exporter.h"
#include "serializers/serializer_fixture.h"
#include "sets/zur_query_parser.h"

namespace {

namespace bhttp = boost::beast::http;
using zur::data::filter::FilterSpec;
using zur::data::filter::OperationFactory;
using zur::data::filter::QueryParser;
using zur::fuzz::Bytes;

// Every operand through the predicates of a few types, as row filters
// build them for fields of those types.
void Predicates(const std::list<FilterSpec>& specs)
{
    // Sixteen bytes, enough for the widest read below, the text predicate. On a little-endian host
    // the first byte is 42 and the next is 0, so as text the value is "*".
    const uint64_t value[2] = {42, 7};
    for (const FilterSpec& spec : specs) {
        // Each type has its own try block, so an operand that one type refuses still reaches the
        // others. A factory may also give back no predicate, which the if skips.
        try {
            if (auto op = OperationFactory<uint64_t>::construct(spec.operation, spec.operands)) (*op)(value);
        } catch (const std::exception&) {
        }
        try {
            // The narrowest integer here: an operand such as 1000 lies outside -128 to 127 and
            // tests how the factory treats range.
            if (auto op = OperationFactory<int8_t>::construct(spec.operation, spec.operands)) (*op)(value);
        } catch (const std::exception&) {
        }
        try {
            if (auto op = OperationFactory<double>::construct(spec.operation, spec.operands)) (*op)(value);
        } catch (const std::exception&) {
        }
        try {
            if (auto op = OperationFactory<bool>::construct(spec.operation, spec.operands)) (*op)(value);
        } catch (const std::exception&) {
        }
        try {
            // Text has no size of its own, so this factory also takes the field width, here the 16
            // bytes of value. A smaller buffer with the same width would be read past its end.
            if (auto op =
                    OperationFactory<const char*>::construct(sizeof value, spec.operation, spec.operands))
                (*op)(value);
        } catch (const std::exception&) {
        }
    }
}

void Filters(const std::string& query)
{
    // Only std::invalid_argument counts as a normal refusal of a query. Another exception type
    // from the parser leaves this function and ends the run as a finding. Exceptions from the
    // predicates are already caught inside Predicates.
    try {
        Predicates(QueryParser::parse(query));
    } catch (const std::invalid_argument&) {
    }
}

yrn::http::Router& Routes()
{
    // Routes are registered once, on the first call. Later inputs share the router, so the
    // handlers keep no state between requests.
    static yrn::http::Router* router = [] {
        auto* r = new yrn::http::Router;
        // Runs the parameters the router has already split and decoded through the filter
        // language, where Filters gives the parser the raw query text.
        auto filters = [](const yrn::http::RouterRequest& request, std::ostream& out,
                          yrn::http::Parameters&) {
            try {
                Predicates(QueryParser::parse(request.parameters));
            } catch (const std::invalid_argument& error) {
                // Turns a refused filter into the router's own bad-request error, so its error
                // path is run as well.
                throw yrn::http::ErrorBadRequest(error.what());
            }
            out << request.path;
        };
        // Writes back the path, client id and each parameter, so every decoded byte is read and
        // lands in the response that Drain walks.
        auto echo = [](const yrn::http::RouterRequest& request, std::ostream& out, yrn::http::Parameters&) {
            out << request.path << request.client_id;
            for (const auto& p : request.parameters)
                out << p.name << '=' << p.value << '\n';
        };
        r->registerHandler("/metrics", bhttp::verb::get, echo);
        r->registerHandler("/management/cmd", bhttp::verb::post, echo);
        // Overlaps the exact route above: a POST to /management/cmd fits both, which makes the
        // router choose between an exact and a pattern match.
        r->registerPatternHandler("/management/*",
                                  std::vector<bhttp::verb>{bhttp::verb::get, bhttp::verb::post}, echo);
        r->registerPatternHandler("/json/*", bhttp::verb::get, filters);
        // Targets that match no route still have their parameters parsed, so a mutated path
        // doesn't waste the query behind it.
        r->unknown_target_handler = r->wrapRequestHandler(filters);
        return r;
    }();
    return *router;
}

// The exporter with a page of each of two sources cached, behind a router
// of its data routes only: the management and collection routes change
// state and start providers.
struct Exporter : zur::test::SerializerFixture {
    // handle and exporter are one object under two types: the C functions take the handle, the
    // request methods need the class.
    zur_pt_exporter_t* handle = nullptr;
    PrometheusExporter* exporter = nullptr;
    yrn::http::Router router;

    Exporter()
    {
        handle = zur_create_pt_exporter(nullptr);
        if (!handle) std::abort();
        exporter = reinterpret_cast<PrometheusExporter*>(handle);
        for (const char* source : {"host1", "host2"}) {
            // The source has to be set before the export, since the page is cached with the names
            // it holds then. Two sources give paths such as /json/host1/... and
            // /promhash/host2/... something to select.
            auto page = Page(3);
            page->source(source, "nic");
            // Aborts if a page is refused, because the routes would then have no data to render
            // and most of the filter and label code would stay idle.
            if (!zur_pt_exporter_export_data_page(handle, page->page(), types, nullptr)) std::abort();
        }
        router.registerPatternHandler(
            "/json/python_dict/*", bhttp::verb::get,
            [this](const yrn::http::RouterRequest& request, std::ostream& out, yrn::http::Parameters&) {
                // Calls the dictionary method directly with an empty string and the Json format,
                // without passing through handleRequest. The captured this stays valid because
                // ExporterRoutes keeps the object for the process.
                exporter->processPythonDictionaryRequest(request.path, request.parameters, "",
                                                         zur::prometheus::Json, out);
            });
        // Every target other than the dictionary pattern falls through to here, so the exporter
        // does its own reading of the path.
        router.unknown_target_handler =
            router.wrapRequestHandler([this](const yrn::http::RouterRequest& request, std::ostream& out,
                                             yrn::http::Parameters& params) {
                exporter->handleRequest(request.client_id, request.path, request.parameters, request.headers,
                                        request.method, request.body, out, params);
            });
    }
};

yrn::http::Router& ExporterRoutes()
{
    // Kept for the whole process: the handlers hold a pointer to it, and the cached pages serve
    // all inputs.
    static Exporter* exporter = new Exporter;
    return exporter->router;
}

void Drain(yrn::http::BuffersGenerator& response)
{
    boost::system::error_code ec;
    // The response is produced in steps, so rendering and serialising may run only when its
    // buffers are asked for. Without this loop that code could be left unrun.
    while (!response.is_done()) {
        const auto buffers = response.prepare(ec);
        if (ec) break;
        size_t n = 0;
        for (const auto& b : buffers)
            n += b.size();
        // Consuming nothing would make no progress, so an empty step ends the loop rather than
        // repeating forever.
        if (n == 0) break;
        // Consumes exactly what prepare handed out, which lets the generator move on to the next
        // buffers.
        response.consume(n);
    }
}

void ExporterRoute(uint8_t method, const std::string& target)
{
    // Three of the four slots are GET, so most method bytes take the reading path: 0, 1 and 2 give
    // GET, and 3 gives POST.
    static const bhttp::verb verbs[] = {bhttp::verb::get, bhttp::verb::get, bhttp::verb::get,
                                        bhttp::verb::post};
    // Beast writes the HTTP version as major times ten plus minor, so 11 is HTTP/1.1.
    yrn::http::RequestMessage request(verbs[method % 4], target, 11);
    request.set(bhttp::field::host, "localhost");
    try {
        // The endpoint only fills in the client's address, and no connection is opened. Drain
        // stays inside the try block because producing the body can throw as late as that.
        yrn::http::BuffersGenerator response = ExporterRoutes().handle(
            request, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 9), nullptr,
            nullptr);
        Drain(response);
    } catch (const std::exception&) {
    }
}

void Route(uint8_t method, const std::string& target)
{
    static const bhttp::verb verbs[] = {bhttp::verb::get, bhttp::verb::post, bhttp::verb::put,
                                        bhttp::verb::delete_, bhttp::verb::head};
    // The low bits pick the verb by remainder while the top bit adds a header. 0x82 is 130, and
    // 130 % 5 = 0, so it is a GET that also carries X-Forwarded-For.
    yrn::http::RequestMessage request(verbs[method % 5], target, 11);
    request.set(bhttp::field::host, "localhost");
    // Uses the same text as a forwarded client address, so one input covers both the target and
    // the header.
    if (method & 0x80) request.set("X-Forwarded-For", target);
    try {
        yrn::http::BuffersGenerator response = Routes().handle(
            request, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 9), nullptr,
            nullptr);
        Drain(response);
    } catch (const std::exception&) {
    }
}

void Seeds(const std::string& dir)
{
    using zur::fuzz::BytesOf;
    using zur::fuzz::WriteSeed;
    // Malformed escapes (%2, %zz), empty parameters and an absolute-form target stand next to
    // plain ones, so mutation starts near the decoder's edge cases.
    const char* targets[] = {"/metrics",
                             "/metrics?scraper_id=a&format=json",
                             "/management/cmd",
                             "/management/help?x=%41%2",
                             "/json/counters/default?port=1&node_guid__in__0x1__0x2&shard=1&num_shards=4",
                             "/csv/fset/all?timestamp=1700000000&name__regex__^a.*",
                             "/labels/direct/csv/cset/x?a=&&b=%zz",
                             "http://h/abs/path?q=1"};
    int i = 0;
    for (const char* t : targets) {
        // Selector 0 followed by the method byte, for which the index serves. Target 2,
        // /management/cmd, therefore goes out as PUT, and target 5 wraps round to GET.
        Bytes b{0, uint8_t(i)};
        const Bytes text = BytesOf(t);
        b.insert(b.end(), text.begin(), text.end());
        WriteSeed(dir, "target" + std::to_string(i++), b);
    }
    const char* queries[] = {"port=1",
                             "timestamp=1700000000",
                             "value__gt__10&value__lt__20",
                             "mask__bitwise_and__0xff",
                             "guid__in__0x1__0x2__3",
                             "shard=0&num_shards=2&sharding_field=node",
                             "x__le__-1.5e3&y__ne__abc"};
    i = 0;
    // Selector 1 has no method byte, so the query text follows at once.
    for (const char* q : queries)
        WriteSeed(dir, "query" + std::to_string(i++), 1, BytesOf(q));
    // Data targets as the exporter's tests ask for them.
    const char* data[] = {"/metrics",
                          "/metrics/port",
                          "/metrics_extended",
                          "/labels/csv/default?raw_values=true&raw_value_fields=port_rcv_data,load",
                          "/json/host1/cset/default?port_rcv_data__gt__10",
                          "/csv/fset/default?name__regex__^a.*&shard=0&num_shards=2",
                          "/promhash/host2/default",
                          "/counters/port_rcv_data,load?node_guid__in__0x1__0x2",
                          "/json/counters/x",
                          "/host1/xcset/default?raw_values=maybe",
                          "/dict_nic",
                          "/json/python_dict/nic?tag=nic",
                          "/a/b/c/d"};
    i = 0;
    for (const char* t : data) {
        // Selector 2 leads to ExporterRoute, and method byte 0 makes each of these a GET.
        Bytes b{2, 0};
        const Bytes text = BytesOf(t);
        b.insert(b.end(), text.begin(), text.end());
        WriteSeed(dir, "exporter" + std::to_string(i++), b);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    zur::fuzz::Quiet();
    zur::fuzz::HandleSeedFlag(argc, argv, &Seeds);
    // Both routers are built up front, so a setup failure shows before any input and the first
    // input isn't slowed by it.
    Routes();
    ExporterRoutes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const zur::fuzz::Input input(data + 1, size - 1);
    const std::string text(reinterpret_cast<const char*>(input.data()), input.size());
    switch (data[0] % 3) {
    case 0:
        // A router input needs its method byte. One with nothing after it is still run, with an
        // empty target.
        if (text.empty()) return 0;
        Route(uint8_t(text[0]), text.substr(1));
        break;
    case 1: Filters(text); break;
    default:
        // The same layout as case 0: for bytes 2, 3 and then /metrics, the method is 3 and a POST
        // of /metrics is sent.
        if (text.empty()) return 0;
        ExporterRoute(uint8_t(text[0]), text.substr(1));
        break;
    }
    return 0;
}
