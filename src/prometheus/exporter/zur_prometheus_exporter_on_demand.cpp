// "/ondemand/*": a data request that first asks the fabric sweep for a
// fresh sampling cycle, synchronously (stale data after the timeout) or
// asynchronously (202 with retry-after, a grace period after each cycle).

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "http/http_error.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"

namespace {

constexpr const char* kPrefix = "[Prometheus Exporter OnDemand] ";
// The most ZUR_ON_DEMAND_SAMPLING_TIMEOUT_SEC can give.
constexpr int64_t kMaxTimeoutSec = std::numeric_limits<int>::max();

// Gives 30 when the variable is unset or does not begin with a number. sscanf stops at the first
// character that does not fit, so "45s" gives 45 and "abc" gives 30.
int64_t ConfiguredTimeout()
{
    int value = 30;
    const char* text = zur_getenv("ZUR_ON_DEMAND_SAMPLING_TIMEOUT_SEC");
    if (!text || std::sscanf(text, "%d", &value) != 1) return 30;
    // Callers cast the timeout to an unsigned type before scaling it, where a negative value would
    // turn into an enormous wait. "-5" therefore becomes 0.
    return value < 0 ? 0 : value;
}

// Ends the request by throwing, so nothing is rendered after it. Because it never returns,
// onDemandAsync can call it as the last word of a plain if.
[[noreturn]] void RetryReply(const std::string& path, const std::string& reason)
{
    zur_log_info("%s%s, please retry: %s", kPrefix, reason.c_str(), path.c_str());
    throw yrn::http::ErrorAccepted(boost::beast::http::status::accepted, reason + ", please retry",
                                   {{"retry-after", "5"}, {"cache-control", "max-age=0, must-revalidate"}});
}

} // namespace

void PrometheusExporter::setSamplingManager(zur::data::OnDemandSamplingManager* manager)
{
    samplingManager_.replace(manager);
}

// Allows the fabric sweep its own sampling period plus a tenth: a counter text of "30" gives 33
// seconds. The caller's default comes back unchanged when there is no statistic storage, the
// counter is empty, or its text does not parse to a positive number.
int64_t PrometheusExporter::calculateDynamicTimeout(int64_t defaultSec) const
{
    if (statisticStorage_) {
        const std::string text = statisticStorage_->getCounter("fabsweep_sample_rate_sec", {});
        if (!text.empty()) {
            double rate = 0;
            bool parsed = false;
            try {
                rate = std::stod(text);
                parsed = true;
            } catch (const std::exception& e) {
                zur_log_warning("%sCould not parse fabsweep sample rate '%s': %s", kPrefix, text.c_str(),
                                e.what());
            }
            // NaN fails this comparison too, so it ends at the default just like zero and negative
            // rates.
            if (parsed && rate > 1e-9) {
                // An infinite or huge rate would overflow the conversion.
                const double scaled = rate * 1.1;
                int64_t timeout = scaled >= static_cast<double>(kMaxTimeoutSec)
                                      ? kMaxTimeoutSec
                                      : static_cast<int64_t>(scaled);
                // Fast sweeps still get a workable wait: a rate of 1 scales to 1.1, truncates to 1
                // and is raised to 5. The floor applies to derived values only; a configured
                // default of 0 stays 0.
                if (timeout < 5) timeout = 5;
                zur_log_debug("%sUsing dynamic timeout: %lds (based on fabsweep sample rate: %.3fs)", kPrefix,
                              static_cast<long>(timeout), rate);
                return timeout;
            }
        }
    }
    zur_log_debug("%sUsing default timeout: %lds (fabsweep sample rate not available)", kPrefix,
                  static_cast<long>(defaultSec));
    return defaultSec;
}

// Rewrites the target to the plain data path, settles the sampling step and then renders through
// handleRequest. In async mode a 202 leaves as an exception from the sampling step, so
// handleRequest is not reached. A sync timeout is not an error and still renders.
void PrometheusExporter::processOnDemandMetricsRequest(
    const std::string& clientAddress, const std::string& target, const yrn::http::Parameters& params,
    const yrn::http::Parameters& headers, const std::string& method, const std::string& body,
    std::ostream& out, yrn::http::Parameters& responseParams)
{
    // Checked before anything else so that a rejected method cannot start a sampling cycle.
    if (method != "GET") {
        const std::string text = "Unsupported method '" + method + "' for on-demand endpoint '" + target +
                                 "'. Only GET is supported.";
        zur_log_error("%s", text.c_str());
        throw yrn::http::ErrorMethodNotAllowed(text);
    }
    // Nine is the length of "/ondemand", and the slash after it is kept: "/ondemand/csv/foo?x=1"
    // becomes "/csv/foo?x=1", then "/csv/foo" once the query is cut. A bare "/ondemand" or
    // "/ondemand/" ends up as "/metrics".
    std::string path = target.size() > 9 ? target.substr(9) : std::string();
    path = path.substr(0, path.find('?'));
    if (path.empty() || path == "/") path = "/metrics";

    if (!zur_getenv_bool("ZUR_ENABLE_ON_DEMAND_SAMPLING", false)) {
        zur_log_info("%sOn-demand sampling disabled, serving cached data for: %s -> %s", kPrefix,
                     target.c_str(), path.c_str());
    } else {
        zur_log_info("%sProcessing on-demand metrics request: %s", kPrefix, target.c_str());
        // Released before rendering: only the calls into the manager need it.
        const zur::data::SamplingManagerSlot::Hold hold(samplingManager_);
        // A missing manager is an error only once sampling is enabled; with sampling off the
        // request never gets here and is served from the cache.
        if (!hold.get()) {
            zur_log_error("%sSampling manager is not initialized", kPrefix);
            throw yrn::http::ErrorInternalFailure("Sampling manager is not initialized");
        }
        const int64_t timeout = calculateDynamicTimeout(ConfiguredTimeout());
        if (zur_getenv_bool("ZUR_ON_DEMAND_SAMPLING_ASYNC", false)) {
            zur_log_debug("%sUsing async on-demand sampling mode", kPrefix);
            onDemandAsync(*hold.get(), clientAddress, path, timeout, responseParams);
        } else {
            zur_log_debug("%sUsing sync on-demand sampling mode", kPrefix);
            // The manager takes microseconds. The timeout is at most kMaxTimeoutSec, so the
            // product stays near 2.1e15 and fits 64 bits.
            if (hold.get()->requestSamplingAndWait(static_cast<uint64_t>(timeout) * 1000000u)) {
                zur_log_info("%sOn-demand sampling completed, serving fresh data for: %s", kPrefix,
                             path.c_str());
            } else {
                zur_log_warning(
                    "%sOn-demand sampling timed out after %ld seconds, serving cached data for: %s", kPrefix,
                    static_cast<long>(timeout), path.c_str());
                // These headers are the caller's only sign that the body is old, since the
                // response is otherwise a normal one.
                responseParams.push_back({"Cache-Status", "OnDemandCache; fwd=stale"});
                responseParams.push_back(
                    {"Warning", "199 - \"On-demand sampling timed out, serving stale data\""});
            }
        }
    }
    // Gets the shortened path, so the dispatch and the scraper id are the same as for a direct
    // request to that path.
    handleRequest(clientAddress, path, params, headers, method, body, out, responseParams);
    zur_log_info("%sOn-demand metrics request completed successfully: %s -> %s", kPrefix, target.c_str(),
                 path.c_str());
}

// Takes its own Hold on the manager for the length of the call, then follows the same steps as the
// async branch above. It renders nothing: a normal return means that the caller may go on to serve
// data.
void PrometheusExporter::processOnDemandMetricsRequestAsync(const std::string& clientAddress,
                                                            const std::string& path, int64_t timeoutSec,
                                                            yrn::http::Parameters& responseParams)
{
    const zur::data::SamplingManagerSlot::Hold hold(samplingManager_);
    if (!hold.get()) {
        zur_log_error("%sSampling manager is not initialized", kPrefix);
        throw yrn::http::ErrorInternalFailure("Sampling manager is not initialized");
    }
    onDemandAsync(*hold.get(), clientAddress, path, timeoutSec, responseParams);
}

// The client identity is the HTTP layer's, which counts forwarding headers
// only from trusted proxies; none is parsed here.
void PrometheusExporter::onDemandAsync(zur::data::OnDemandSamplingManager& manager,
                                       const std::string& clientAddress, const std::string& path,
                                       int64_t timeoutSec, yrn::http::Parameters& responseParams)
{
    // Tried before the grace period check, because a client with data waiting must get it instead
    // of a 202. The result of the consume call counts as well: if it fails, the request falls
    // through to the checks below.
    if (manager.hasGracePeriodData(clientAddress) && manager.consumeGracePeriodData(clientAddress)) {
        zur_log_info("%sServing grace period data for client %s: %s", kPrefix, clientAddress.c_str(),
                     path.c_str());
        responseParams.push_back({"X-Data-Source", "grace-period"});
        responseParams.push_back({"X-Grace-Period-Used", "true"});
        return;
    }
    if (manager.isInGracePeriod()) {
        const uint64_t remaining = manager.getGracePeriodRemainingTime();
        // Rounded up without overflowing near the top of the range.
        const uint64_t seconds = remaining / 1000000 + (remaining % 1000000 != 0 ? 1 : 0);
        zur_log_info("%sGrace period active, remaining time: %lu seconds", kPrefix,
                     static_cast<unsigned long>(seconds));
        // A remaining time of 1500000 microseconds gives "2", so a client that obeys retry-after
        // does not come back early.
        const std::string text = std::to_string(seconds);
        throw yrn::http::ErrorAccepted(boost::beast::http::status::accepted,
                                       "Grace period active for previous request, please retry",
                                       {{"retry-after", text},
                                        {"cache-control", "max-age=0, must-revalidate"},
                                        {"x-grace-period-active", "true"},
                                        {"x-grace-period-remaining", text}});
    }
    // Answers at once instead of waiting for a cycle that is already running.
    if (manager.isSamplingInProgress()) RetryReply(path, "Sampling already in progress");
    zur_log_info("%sAttempting on-demand sampling for: %s", kPrefix, path.c_str());
    // A negative timeout is raised to 0 before the cast, which would otherwise make it huge. If
    // the cycle ends in time the function returns and the fresh data is rendered by the same
    // request.
    if (!manager.requestSamplingAndWait(static_cast<uint64_t>(timeoutSec < 0 ? 0 : timeoutSec) * 1000000u))
        RetryReply(path, "On-demand sampling in progress");
    zur_log_info("%sOn-demand sampling completed within async timeout for: %s", kPrefix, path.c_str());
}
