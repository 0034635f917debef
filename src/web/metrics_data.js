// Data processing of the metrics page: rates, re-sampling and datasets.

function calculateRateData(points) {
    const rates = [];
    for (let i = 1; i < points.length; i++) {
        const a = points[i - 1], b = points[i];
        const dt = b.x - a.x;
        // A point that is not a number has no rate on either side.
        if (!(dt > 0) || !isFinite(a.y) || !isFinite(b.y)) continue;
        rates.push({ x: b.x, y: ((b.y - a.y) / dt) * 1000 });
    }
    return rates;
}

function resampleDataForZoom(points, visibleMin, visibleMax, target) {
    const inside = points.filter(function (p) { return p.x >= visibleMin && p.x <= visibleMax; });
    if (inside.length <= target) return inside;
    const out = [inside[0]];
    for (let i = 1; i <= target - 2; i++) out.push(inside[Math.round((i * (inside.length - 1)) / (target - 1))]);
    out.push(inside[inside.length - 1]);
    return out;
}

function updateChartDataForZoom() {
    if (!chart) return;
    const scale = chart.scales.x;
    if (!scale) return;
    const min = scale.min, max = scale.max;
    if (max - min < 1000) return;
    const target = calculateOptimalDataPoints();
    const isRate = isRateView();
    chart.data.datasets.forEach(function (ds) {
        const source = (originalMetricsData[ds.metricId] || [])[ds.datasetIndex];
        if (!source) return;
        let points = resampleDataForZoom(source.data, min, max, target);
        if (isRate) points = calculateRateData(points);
        if (points.length >= 1) ds.data = points;
    });
    chart.update('none');
}

function isRateView() {
    const box = document.getElementById('showRateCheckbox');
    return !!(box && box.checked);
}

function collectDatasets(metricIds, selectedLabels, isRate) {
    const select = document.getElementById('metricSelect');
    const datasets = [];
    metricIds.forEach(function (id) {
        let name = 'Unknown';
        if (select) {
            for (let i = 0; i < select.options.length; i++) {
                if (Number(select.options[i].value) === id) name = select.options[i].text;
            }
        }
        (metricsData[id] || []).forEach(function (ds, index) {
            if (selectedLabels.length > 0 && selectedLabels.indexOf(ds.label) < 0) return;
            const copy = Object.assign({}, ds);
            copy.data = isRate ? calculateRateData(ds.data) : ds.data.slice();
            copy.label = isRate ? ds.label + ' (Δ/sec)' : ds.label;
            if (metricIds.length > 1) copy.label = name + ': ' + copy.label;
            copy.metricId = id;
            copy.datasetIndex = index;
            if (copy.data.length > 0) datasets.push(copy);
        });
    });
    return datasets;
}

function calculateAxisRanges(datasets, timeOverride) {
    let minX = Infinity, maxX = -Infinity, minY = Infinity, maxY = -Infinity;
    datasets.forEach(function (ds) {
        ds.data.forEach(function (p) {
            if (!isFinite(p.x) || !isFinite(p.y)) return;
            minX = Math.min(minX, p.x);
            maxX = Math.max(maxX, p.x);
            minY = Math.min(minY, p.y);
            maxY = Math.max(maxY, p.y);
        });
    });
    if (timeOverride && isFinite(timeOverride.min) && isFinite(timeOverride.max) && timeOverride.max > timeOverride.min) {
        minX = timeOverride.min;
        maxX = timeOverride.max;
    } else if (!isFinite(minX) || !isFinite(maxX)) {
        maxX = Date.now();
        minX = maxX - 3600000;
    }
    if (!isFinite(minY) || !isFinite(maxY)) {
        minY = 0;
        maxY = 1;
    }
    return { time: { min: minX, max: maxX }, value: { min: minY, max: maxY } };
}
