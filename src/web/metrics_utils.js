// Utility functions of the metrics page. Texts from the store or the server
// go into the page as text nodes only.

function formatBytes(bytes) {
    if (bytes === 0) return '0 B';
    const units = ['B', 'KB', 'MB', 'GB', 'TB'];
    let i = Math.floor(Math.log(Math.abs(bytes)) / Math.log(1024));
    i = Math.max(0, Math.min(units.length - 1, i));
    return parseFloat((bytes / Math.pow(1024, i)).toFixed(2)) + ' ' + units[i];
}

function calculateOptimalDataPoints() {
    const canvas = document.getElementById('metricsChart');
    if (!canvas) return CHART_CONFIG.MAX_VISUAL_DATA_POINTS;
    const width = canvas.clientWidth || canvas.width || CHART_CONFIG.TYPICAL_WIDTH_PX;
    const spacing = 2 * CHART_CONFIG.POINT_HOVER_RADIUS_PX + CHART_CONFIG.MIN_POINT_SPACING_PX;
    return Math.max(50, Math.floor(width / spacing));
}

// The labels texts of every dataset of the given metrics, sorted.
function collectAvailableLabels(metricIds) {
    const labels = new Set();
    metricIds.forEach(function (id) {
        (metricsData[id] || []).forEach(function (ds) { labels.add(ds.label); });
    });
    return Array.from(labels).sort();
}

function updateLabelSelector(labels, selected) {
    const select = document.getElementById('labelSelect');
    if (!select) return;
    const keep = new Set(selected);
    select.textContent = '';
    labels.forEach(function (label) {
        const option = new Option(label, label);
        option.selected = keep.has(label);
        select.add(option);
    });
}

function calculateAxisRange(min, max) {
    if (!isFinite(min) || !isFinite(max)) return { min: 0, max: 1 };
    if (min === max) {
        if (Math.abs(min) < 1e-6) return { min: -1, max: 1 };
        const pad = Math.abs(min) * 0.1;
        return { min: min - pad, max: max + pad };
    }
    const padding = Math.max((max - min) * 0.05, Math.abs(max) * 0.001);
    let low = min - padding;
    if (min >= 0 && low < -0.1 * Math.abs(max)) low = Math.max(0, min - 0.05 * Math.abs(max));
    return { min: low, max: max + padding };
}

function getYAxisTickFormatter(isRate) {
    const suffix = isRate ? '/s' : '';
    return function (value) {
        if (value === 0) return '0' + suffix;
        const a = Math.abs(value);
        const sign = value < 0 ? '-' : '';
        if (a < 1e-10) return '~0' + suffix;
        const big = [[1e15, 'P'], [1e12, 'T'], [1e9, 'G'], [1e6, 'M'], [1e3, 'K']];
        for (let i = 0; i < big.length; i++) {
            if (a >= big[i][0]) return sign + (a / big[i][0]).toFixed(1) + big[i][1] + suffix;
        }
        if (a >= 100) return sign + a.toFixed(0) + suffix;
        if (a >= 10) return sign + a.toFixed(1) + suffix;
        if (a >= 1) return sign + a.toFixed(2) + suffix;
        if (a >= 0.1) return sign + a.toFixed(3) + suffix;
        if (a >= 0.001) return sign + (a * 1000).toFixed(1) + 'm' + suffix;
        if (a >= 1e-6) return sign + (a * 1e6).toFixed(1) + 'μ' + suffix;
        return sign + a.toExponential(2) + suffix;
    };
}

function getChartTitle(datasets, isRate) {
    const names = [];
    datasets.forEach(function (ds) {
        const name = String(ds.label).split(':')[0];
        if (names.indexOf(name) < 0) names.push(name);
    });
    const title = names.length === 1 ? names[0] : 'Multiple Metrics (' + names.length + ')';
    return isRate ? title + ' - Rate View' : title;
}

function clearZoomStateOnDataChange() {
    originalFullTimeRange = null;
}

// The page's address without its query, and the server base (B).
function getPageAddress() {
    return window.location.origin + window.location.pathname;
}

function getServerBase() {
    return getPageAddress().replace('/rta/metrics/dump', '');
}

function randomToken() {
    return Math.random().toString(36).substring(2, 10);
}

// An element holding the text as a text node.
function textElement(tag, text, className) {
    const element = document.createElement(tag);
    element.textContent = text;
    if (className) element.className = className;
    return element;
}
