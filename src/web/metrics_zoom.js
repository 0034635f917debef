// Zoom and pan limits and the zoom information of the metrics page.

function getDataGaps() {
    const gaps = [];
    if (!chart) return gaps;
    chart.data.datasets.forEach(function (ds) {
        for (let i = 1; i < ds.data.length; i++) {
            const d = ds.data[i].x - ds.data[i - 1].x;
            if (d > 0) gaps.push(d);
        }
    });
    return gaps;
}

function getFullRange() {
    return originalFullTimeRange ? originalFullTimeRange.max - originalFullTimeRange.min : 0;
}

function getMinVisibleRange() {
    const gaps = getDataGaps();
    if (gaps.length === 0) return Math.max(2000, getFullRange() / 500);
    const smallest = Math.min.apply(null, gaps);
    const mean = gaps.reduce(function (a, b) { return a + b; }, 0) / gaps.length;
    return Math.max(2000, Math.max(5 * smallest, 3 * mean));
}

function getMaxVisibleRange() {
    const full = getFullRange();
    return full === 0 ? 3600000 : full;
}

let lastPanInfo = 0;
function throttledZoomInfo() {
    const now = Date.now();
    if (now - lastPanInfo < 100) return;
    lastPanInfo = now;
    updateZoomInfo();
}

// Sets a zoom narrower than the minimum back to the minimum, around its centre.
function enforceMinRange(c) {
    const scale = c.scales.x;
    const minRange = getMinVisibleRange();
    if (scale.max - scale.min >= minRange) return;
    const centre = (scale.max + scale.min) / 2;
    c.options.scales.x.min = centre - minRange / 2;
    c.options.scales.x.max = centre + minRange / 2;
    c.update('none');
}

function afterZoomOrPan() {
    setTimeout(function () {
        updateChartDataForZoom();
        updateZoomInfo();
    }, 50);
}

function getZoomConfiguration() {
    const full = originalFullTimeRange;
    const limits = { x: { minRange: getMinVisibleRange() } };
    if (full) {
        limits.x.min = full.min;
        limits.x.max = full.max;
    }
    return {
        limits: limits,
        pan: {
            enabled: true,
            mode: 'x',
            modifierKey: 'shift',
            threshold: 5,
            onPan: function () { throttledZoomInfo(); },
            onPanComplete: afterZoomOrPan
        },
        zoom: {
            wheel: { enabled: true, speed: 0.1 },
            pinch: { enabled: true },
            drag: { enabled: false },
            mode: 'x',
            onZoomComplete: function (ctx) {
                enforceMinRange(ctx.chart);
                afterZoomOrPan();
            }
        }
    };
}

function formatTimeOfDay(ms) {
    return new Date(ms).toLocaleTimeString();
}

function calculateZoomInfo() {
    if (!chart || !originalFullTimeRange) return 'No zoom (full view)';
    const full = getFullRange();
    if (full === 0) return 'Single data point (no zoom available)';
    const min = chart.scales.x.min, max = chart.scales.x.max;
    const visible = max - min;
    const factor = full / visible;
    const minRange = getMinVisibleRange();
    if (factor > 1.1) {
        let text = 'Zoomed ' + factor.toFixed(1) + 'x (' + formatTimeOfDay(min) + ' - ' + formatTimeOfDay(max) + ', ' +
            (visible / 1000).toFixed(1) + 's of ' + (full / 1000).toFixed(1) + 's total)';
        if (visible <= 1.01 * minRange) text += ' [MIN DATA POINTS]';
        else if (visible >= 0.99 * full) text += ' [FULL VIEW]';
        return text;
    }
    if (visible >= 0.99 * full) return 'No zoom (full original view) [FULL VIEW]';
    return 'No zoom (full view)';
}

function updateZoomInfo() {
    const element = document.getElementById('zoomInfo');
    if (element) element.textContent = calculateZoomInfo();
}

function resetZoom() {
    if (!chart || !originalFullTimeRange) return;
    chart.options.scales.x.min = originalFullTimeRange.min;
    chart.options.scales.x.max = originalFullTimeRange.max;
    chart.update('none');
    setTimeout(function () {
        updateChartDataForZoom();
        updateZoomInfo();
    }, 50);
}
