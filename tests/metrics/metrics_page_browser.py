#!/usr/bin/python3
"""Drives the metrics page in headless Chromium over the DevTools protocol
(--remote-debugging-pipe) as a user would, with a small server of the page's
routes on 127.0.0.1. Every wait is on a condition with a deadline.

usage: metrics_page_browser.py HOUR.html DAYS.html OUTPUT_DIR
Prints "ok" and exits 0 when every check holds; otherwise prints the failure.
"""
import base64
import http.server
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

DEADLINE = 30.0
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"


class Fail(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Fail(what)


# ---- the page's server ----

class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, pages):
        super().__init__(("127.0.0.1", 0), Handler)
        self.pages = pages
        self.page = "hour"
        self.clear_status = 200
        self.log = []
        self.lock = threading.Lock()

    def requests(self, fragment):
        with self.lock:
            return [r for r in self.log if fragment in r["path"]]


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        with self.server.lock:
            self.server.log.append({"path": self.path, "headers": {k.lower(): v for k, v in self.headers.items()}})
        path = self.path.split("?")[0]
        if path == "/rta/metrics/dump":
            self.answer(200, "text/html; charset=utf-8", self.server.pages[self.server.page])
        elif path == "/rta/metrics/dump/csv":
            self.answer(200, "text/csv", b"metric,labels,timestamp,value\nrequests_total,host=a,1,1\n")
        elif path == "/rta/metrics/clear":
            status = self.server.clear_status
            self.answer(status, "application/json", b'{"status":"ok"}' if status == 200 else b'{"error":"no"}')
        else:
            self.answer(404, "text/plain", b"not found")

    def do_POST(self):
        with self.server.lock:
            self.server.log.append({"path": self.path, "headers": {k.lower(): v for k, v in self.headers.items()}})
        self.answer(204, "text/plain", b"")

    def answer(self, status, kind, body):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


# ---- DevTools over a pipe ----

class Browser:
    def __init__(self, profile):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        os.set_inheritable(to_browser_r, True)
        os.set_inheritable(from_browser_w, True)

        def fds():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        self.proc = subprocess.Popen(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--remote-debugging-pipe",
             "--user-data-dir=" + profile, "--window-size=1600,1000", "--no-first-run",
             "--no-default-browser-check", "--disable-background-networking", "about:blank"],
            preexec_fn=fds, close_fds=False, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.next_id = 0
        self.buffer = b""
        self.events = []
        self.replies = {}
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self.read_loop, daemon=True)
        self.reader.start()

    def read_loop(self):
        while True:
            try:
                chunk = os.read(self.from_browser, 1 << 16)
            except OSError:
                chunk = b""
            if not chunk:
                with self.cond:
                    self.cond.notify_all()
                return
            self.buffer += chunk
            while b"\0" in self.buffer:
                raw, self.buffer = self.buffer.split(b"\0", 1)
                message = json.loads(raw)
                with self.cond:
                    if "id" in message:
                        self.replies[message["id"]] = message
                    else:
                        self.events.append(message)
                    self.cond.notify_all()

    def send(self, method, params=None, session=None):
        self.next_id += 1
        mid = self.next_id
        message = {"id": mid, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        with self.cond:
            ok = self.cond.wait_for(lambda: mid in self.replies, timeout=DEADLINE)
        check(ok, "no answer to " + method)
        reply = self.replies.pop(mid)
        if "error" in reply:
            raise Fail(method + ": " + json.dumps(reply["error"]))
        return reply["result"]

    def wait_event(self, method, since=0, predicate=lambda e: True):
        def find():
            for e in self.events[since:]:
                if e["method"] == method and predicate(e):
                    return e
            return None
        with self.cond:
            ok = self.cond.wait_for(lambda: find() is not None, timeout=DEADLINE)
        check(ok, "no event " + method)
        return find()

    def close(self):
        try:
            self.send("Browser.close")
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class Page:
    def __init__(self, browser):
        self.b = browser
        target = browser.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = browser.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Runtime.enable", "Page.enable", "Log.enable"):
            self.send(domain)
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": 1600, "height": 1000, "deviceScaleFactor": 1, "mobile": False})

    def send(self, method, params=None):
        return self.b.send(method, params, self.session)

    def js(self, expression):
        result = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True, "awaitPromise": True})
        if "exceptionDetails" in result:
            raise Fail("script failed: " + expression[:120] + ": " + json.dumps(result["exceptionDetails"])[:400])
        return result["result"].get("value")

    def wait(self, expression, what):
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            try:
                if self.js(expression):
                    return
            except Fail:
                pass
            # Polling a condition of the page, not sleeping as synchronisation.
            with self.b.cond:
                self.b.cond.wait(timeout=0.05)
        raise Fail("timed out waiting for " + what)

    def errors(self):
        out = []
        for e in self.b.events:
            if e.get("sessionId") != self.session:
                continue
            if e["method"] == "Runtime.exceptionThrown":
                out.append(json.dumps(e["params"]["exceptionDetails"])[:300])
            elif e["method"] == "Runtime.consoleAPICalled" and e["params"]["type"] == "error":
                out.append(json.dumps(e["params"]["args"])[:300])
            elif e["method"] == "Log.entryAdded" and e["params"]["entry"]["level"] == "error":
                entry = e["params"]["entry"]
                # The deliberate 500 of the clear-cache check is not a page fault.
                if "/rta/metrics/clear" in entry.get("url", "") or "favicon" in entry.get("url", ""):
                    continue
                out.append(entry.get("text", "") + " " + entry.get("url", ""))
        return out

    def load(self, url):
        since = len(self.b.events)
        self.send("Page.navigate", {"url": url})
        self.b.wait_event("Page.loadEventFired", since, lambda e: e.get("sessionId") == self.session)
        self.ready()

    def ready(self):
        # The start ends with the cache statistics or a restored chart.
        self.wait("!!document.getElementById('showRateCheckbox') && "
                  "(!!document.querySelector('.cache-statistics') || (chart !== null && "
                  "!!document.querySelector('.cache-info')))", "the page to start")


def png_size(data):
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG")
    return struct.unpack(">II", data[16:24])


# ---- the checks ----

def unit_checks(p):
    # Run before a chart exists, so the canvas width decides the visual points.
    results = p.js("""(() => {
        const c = document.getElementById('metricsChart');
        const widths = [700, 300].map(w => { c.style.width = w + 'px'; return calculateOptimalDataPoints(); });
        c.style.width = '';
        const pts = Array.from({length: 1000}, (_, i) => ({x: i, y: i}));
        const f = getYAxisTickFormatter(false), r = getYAxisTickFormatter(true);
        return {
            rates: calculateRateData([{x: 0, y: 10}, {x: 1000, y: 20}, {x: 1000, y: 30}, {x: 3000, y: 40}]),
            nanRates: calculateRateData([{x: 0, y: 1}, {x: 1000, y: NaN}, {x: 2000, y: 3}, {x: 3000, y: 5}]),
            resampled: resampleDataForZoom(pts, 0, 999, 4).map(p => p.x),
            widths: widths,
            axis5: calculateAxisRange(5, 5), axis0: calculateAxisRange(0, 0),
            ranges: calculateAxisRanges([{data: [{x: 1, y: NaN}, {x: 2, y: 3}, {x: 3, y: 7}]}]),
            ticks: [0, 5e-11, 1234, 2.5e6, 150, 12.34, 1.234, 0.1234, 0.0123, 1.5e-5, 1e-8, -2500].map(v => f(v)),
            rateTick: r(1500),
            bytes: [0, 1023, 1024, 1536, 1048576, 5e9].map(formatBytes),
            zoom: document.getElementById('zoomInfo').textContent,
            controls: Array.from(document.getElementById('controlButtonsContainer').children)
                .map(e => e.id === 'showRateCheckbox' ? 'rate' : e.tagName === 'SELECT' ? 'select:' + e.id :
                     (e.querySelector && e.querySelector('#showRateCheckbox')) ? 'rate:' + e.textContent :
                     e.id === 'csvDropdown' ? 'csv:' + e.querySelector('button').textContent : e.textContent)
                .filter(t => t !== ''),
            options: Array.from(document.getElementById('autoRefreshSelect').options).map(o => o.text + '=' + o.value),
        };
    })()""")
    check(results["rates"] == [{"x": 1000, "y": 10}, {"x": 3000, "y": 5}], "rates " + str(results["rates"]))
    check(results["nanRates"] == [{"x": 3000, "y": 2}], "NaN rates " + str(results["nanRates"]))
    check(results["resampled"] == [0, 333, 666, 999], "resampling " + str(results["resampled"]))
    check(results["widths"] == [50, 50], "optimal points " + str(results["widths"]))
    check(abs(results["axis5"]["min"] - 4.5) < 1e-9 and abs(results["axis5"]["max"] - 5.5) < 1e-9, "axis of 5")
    check(results["axis0"] == {"min": -1, "max": 1}, "axis of 0")
    check(results["ranges"]["value"] == {"min": 3, "max": 7}, "ranges skip NaN " + str(results["ranges"]))
    check(results["ticks"] == ["0", "~0", "1.2K", "2.5M", "150", "12.3", "1.23", "0.123", "12.3m", "15.0μ",
                               "1.00e-8", "-2.5K"], "ticks " + str(results["ticks"]))
    check(results["rateTick"] == "1.5K/s", "rate tick")
    check(results["bytes"] == ["0 B", "1023 B", "1 KB", "1.5 KB", "1 MB", "4.66 GB"], "bytes " + str(results["bytes"]))
    check(results["zoom"] == "No zoom (full view)", "initial zoom text")
    expected = ["Clear Selections", "Clear All", "Select All Metrics", "rate: Show Rate (Δ)", "🔄 Refresh Data",
                "select:autoRefreshSelect", "🔍 Reset Zoom", "No zoom (full view)", "csv:💾 Save as CSV ▼",
                "🗑️ Clear Cache"]
    check(results["controls"] == expected, "controls " + str(results["controls"]))
    check(results["options"] == ["Auto-refresh: Off=0", "Auto-refresh: 5s=5", "Auto-refresh: 10s=10",
                                 "Auto-refresh: 30s=30", "Auto-refresh: 1m=60"], "auto-refresh options")


def select(p, names):
    p.js("""(() => {
        const names = %s;
        for (const o of document.getElementById('metricSelect').options) o.selected = names.includes(o.text);
        updateChart();
    })()""" % json.dumps(names))
    p.wait("chart !== null && chart.data.datasets.length > 0", "a chart")


def chart_checks(p, out_dir, server):
    select(p, ["requests_total", "temperature"])
    labels = p.js("chart.data.datasets.map(d => d.label).sort()")
    check(labels == ["requests_total: host=a", "requests_total: host=b", "temperature: host=a"],
          "dataset labels " + str(labels))
    yRange = p.js("[chart.scales.y.min, chart.scales.y.max]")
    check(all(isinstance(v, (int, float)) for v in yRange), "finite y axis with a NaN sample")
    info = p.js("document.getElementById('metricInfo').textContent")
    check("Chart Information" in info and "Raw Values" in info and "📊 Cache Status:" in info, "chart info")
    pixels = p.js("""(() => {
        const c = document.getElementById('metricsChart');
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let n = 0; for (let i = 3; i < d.length; i += 4) if (d[i] !== 0) n++;
        return n;
    })()""")
    check(pixels > 1000, "drawn pixels %d" % pixels)
    shot = base64.b64decode(p.send("Page.captureScreenshot", {"format": "png"})["data"])
    check(png_size(shot) == (1600, 1000), "screenshot size %s" % (png_size(shot),))
    with open(os.path.join(out_dir, "metrics_page_two_metrics.png"), "wb") as f:
        f.write(shot)

    # The rate view redraws and keeps the time range.
    p.js("document.getElementById('showRateCheckbox').click()")
    p.wait("chart && chart.options.plugins.title.text.endsWith(' - Rate View')", "the rate view")
    check(all(l.endswith(" (Δ/sec)") for l in p.js("chart.data.datasets.map(d => d.label)")), "rate labels")
    check(p.js("chart.options.scales.y.title.text") == "Δ (per second)", "rate axis title")

    # Wheel zoom narrows the axis; Reset Zoom restores it.
    full = p.js("[originalFullTimeRange.min, originalFullTimeRange.max]")
    box = p.js("(() => { const r = document.getElementById('metricsChart').getBoundingClientRect();"
               " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
    for _ in range(5):
        p.send("Input.dispatchMouseEvent", {"type": "mouseWheel", "x": box[0], "y": box[1], "deltaX": 0,
                                            "deltaY": -300})
    p.wait("chart.scales.x.max - chart.scales.x.min < 0.9 * (%f)" % (full[1] - full[0]), "a wheel zoom")
    p.wait("document.getElementById('zoomInfo').textContent.startsWith('Zoomed ')", "the zoom text")
    # Shift-drag pans the narrowed axis.
    before = p.js("chart.scales.x.min")
    p.send("Input.dispatchMouseEvent", {"type": "mousePressed", "x": box[0], "y": box[1], "button": "left",
                                        "modifiers": 8, "clickCount": 1})
    p.send("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": box[0] + 200, "y": box[1], "button": "left",
                                        "modifiers": 8})
    p.send("Input.dispatchMouseEvent", {"type": "mouseReleased", "x": box[0] + 200, "y": box[1],
                                        "button": "left", "modifiers": 8, "clickCount": 1})
    p.wait("chart.scales.x.min < %f" % before, "a shift-drag pan")
    # Switching only the rate view keeps the zoomed range.
    zoomed = p.js("[chart.scales.x.min, chart.scales.x.max]")
    for rate in (False, True):
        p.js("document.getElementById('showRateCheckbox').click()")
        p.wait("chart && chart.options.plugins.title.text.endsWith(' - Rate View') === %s" % str(rate).lower(),
               "the rate view switched")
        p.wait("Math.abs(chart.scales.x.min - %f) < 1 && Math.abs(chart.scales.x.max - %f) < 1" % tuple(zoomed),
               "the kept range")
    p.js("Array.from(document.querySelectorAll('button')).find(b => b.textContent === '🔍 Reset Zoom').click()")
    p.wait("Math.abs(chart.scales.x.min - %f) < 1 && Math.abs(chart.scales.x.max - %f) < 1" % (full[0], full[1]),
           "the reset zoom")
    p.wait("document.getElementById('zoomInfo').textContent.startsWith('No zoom')", "the reset zoom text")


def persistence_checks(p, url):
    saved = p.js("JSON.parse(localStorage.getItem('metricsChart_selectedMetrics'))")
    check(len(saved) == 2, "saved metrics " + str(saved))
    check(p.js("localStorage.getItem('metricsChart_showRate')") == "true", "saved rate view")
    p.load(url)
    p.wait("chart !== null && chart.data.datasets.length === 3", "the restored chart")
    check(sorted(p.js("Array.from(document.getElementById('metricSelect').selectedOptions).map(o => o.value)"))
          == sorted(saved), "restored selection")
    check(p.js("document.getElementById('showRateCheckbox').checked") is True, "restored rate view")
    # Stale ids select nothing and the rest draws.
    # The old page's pending timers must not save over the planted ids.
    p.js("saveSelections = function () {}; saveRateMode = function () {};"
         "localStorage.setItem('metricsChart_selectedMetrics', JSON.stringify(['123', '%s']));"
         "localStorage.setItem('metricsChart_showRate', 'false')" % saved[0])
    p.load(url)
    p.wait("chart !== null && document.getElementById('metricSelect').selectedOptions.length === 1",
           "the chart of the one id left")


def csv_checks(p, b, server, out_dir):
    b.send("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": out_dir, "eventsEnabled": True})
    since = len(b.events)
    p.js("document.getElementById('csvDropdownButton').click()")
    p.js("Array.from(document.querySelectorAll('#csvDropdownMenu button')).find(x => x.textContent === "
         "'📊 All Metrics').click()")
    event = b.wait_event("Browser.downloadWillBegin", since)
    name = event["params"]["suggestedFilename"]
    check(re.fullmatch(r"metrics_data_all_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.csv", name), "download name " + name)
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end and not server.requests("/rta/metrics/dump/csv?t="):
        with b.cond:
            b.cond.wait(timeout=0.05)
    check(any("&type=all" in r["path"] for r in server.requests("/rta/metrics/dump/csv?t=")), "CSV request")


def clear_checks(p, b, server):
    def dialogs(since):
        return [e for e in b.events[since:] if e["method"] == "Page.javascriptDialogOpening"]

    for status in (500, 200):
        server.clear_status = status
        before = len(server.requests("/rta/metrics/clear"))
        since = len(b.events)
        p.send("Runtime.evaluate", {"expression": "setTimeout(clearCache, 0)"})
        event = b.wait_event("Page.javascriptDialogOpening", since)
        check(event["params"]["message"].startswith("Are you sure you want to clear the metrics cache?"),
              "confirmation text")
        p.send("Page.handleJavaScriptDialog", {"accept": True})
        p.wait("!!document.getElementById('cacheClearStatus')", "the status box")
        text = p.js("document.getElementById('cacheClearStatus').textContent")
        request = server.requests("/rta/metrics/clear")[before]
        check(request["headers"].get("cache-control") == "no-cache, no-store, must-revalidate" and
              request["headers"].get("pragma") == "no-cache" and request["headers"].get("expires") == "0",
              "clear headers " + str(request["headers"]))
        loads = len(b.events)
        if status == 500:
            check(text == "Failed to clear server cache: Backend cache clear failed: 500. You can try refreshing "
                          "the page manually.Auto-refreshing in 3 seconds...", "error text " + text)
        else:
            check(text == "Cache cleared successfully! Refreshing with fresh data...Refreshing in 1.5 seconds...",
                  "success text " + text)
        b.wait_event("Page.loadEventFired", loads, lambda e: e.get("sessionId") == p.session)
        p.ready()
        check(not dialogs(loads), "no dialog after the clear")
    check(server.requests("cleared=1"), "navigation after clearing")


def markup_checks(p):
    p.js("""(() => {
        for (const o of document.getElementById('metricSelect').options) o.selected = o.text.startsWith('<img');
        updateChart();
    })()""")
    p.wait("chart !== null && chart.data.datasets.length === 1", "the markup metric")
    check(p.js("window.__xss === undefined && document.querySelectorAll('img').length === 0"), "markup ran")
    check(p.js("document.getElementById('labelSelect').options[0].text") ==
          "host=<img src=x onerror=window.__xss=1>", "label shown literally")
    check("Metrics: <img src=x onerror=window.__xss=1>" in p.js("document.getElementById('metricInfo').textContent"),
          "name shown literally")


def days_checks(p, url):
    p.js("localStorage.clear()")
    p.load(url)
    select(p, ["old_total"])
    ticks = p.js("chart.scales.x.ticks.map(t => chart.scales.x.getLabelForValue ? "
                 "chart.scales.x._tickFormatFunction(t.value, 0, chart.scales.x.ticks, t.major ? 'major' : undefined)"
                 " : '')")
    check(ticks and all(re.fullmatch(r"[A-Z][a-z]{2} \d\d(, \d\d:\d\d)?", t) for t in ticks), "day ticks " + str(ticks))


def loaded_screenshot(url, out_dir):
    profile = tempfile.mkdtemp(prefix="zur-shot-")
    path = os.path.join(out_dir, "metrics_page_loaded.png")
    try:
        subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + profile,
                        "--window-size=1600,1000", "--virtual-time-budget=5000", "--screenshot=" + path, url],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60, check=True)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    with open(path, "rb") as f:
        check(png_size(f.read()) == (1600, 1000), "loaded screenshot size")


def main():
    hour_path, days_path, out_dir = sys.argv[1:4]
    os.makedirs(out_dir, exist_ok=True)
    pages = {}
    for key, path in (("hour", hour_path), ("days", days_path)):
        with open(path, "rb") as f:
            pages[key] = f.read()
    server = Server(pages)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/rta/metrics/dump" % server.server_address[1]
    profile = tempfile.mkdtemp(prefix="zur-chromium-")
    browser = Browser(profile)
    try:
        p = Page(browser)
        p.load(url)
        unit_checks(p)
        chart_checks(p, out_dir, server)
        persistence_checks(p, url)
        csv_checks(p, browser, server, out_dir)
        clear_checks(p, browser, server)
        markup_checks(p)
        server.page = "days"
        days_checks(p, url)
        errors = p.errors()
        check(not errors, "console errors: " + "\n".join(errors))
        server.page = "hour"
        loaded_screenshot(url, out_dir)
        print("ok")
    except Fail as e:
        print("FAIL: " + str(e))
        return 1
    finally:
        browser.close()
        server.shutdown()
        shutil.rmtree(profile, ignore_errors=True)
    return 0


sys.exit(main())
