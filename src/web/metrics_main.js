// Chart updates and the start of the metrics page.

function updateChart() {
    const metricSelect = document.getElementById('metricSelect');
    const labelSelect = document.getElementById('labelSelect');
    const info = document.getElementById('metricInfo');
    if (!metricSelect || !labelSelect || !info) {
        setTimeout(updateChart, 100);
        return;
    }
    const metricIds = selectedValues(metricSelect).map(Number);
    const storedRate = readStored(STORAGE_KEYS.showRate, false) === true;
    if (!document.getElementById('showRateCheckbox') && storedRate && metricIds.length > 0) {
        setTimeout(updateChart, 100);
        return;
    }
    const selectedLabels = selectedValues(labelSelect);
    const isRate = isRateView();

    const key = JSON.stringify({ metrics: metricIds.map(String).sort(), showRate: isRate });
    let keptRange = null;
    if (key !== window.lastChartDataKey) {
        const previous = window.lastChartDataKey ? JSON.parse(window.lastChartDataKey) : null;
        const sameMetrics = previous && JSON.stringify(previous.metrics) === JSON.stringify(metricIds.map(String).sort());
        if (sameMetrics && chart && chart.scales.x) keptRange = { min: chart.scales.x.min, max: chart.scales.x.max };
        else clearZoomStateOnDataChange();
        window.lastChartDataKey = key;
    }

    const noData = function () {
        if (chart) {
            chart.destroy();
            chart = null;
        }
        info.textContent = '';
        info.appendChild(textElement('p', 'No data available for selected metrics and labels.'));
        displayCacheStatistics();
    };
    if (metricIds.length === 0) {
        noData();
        labelSelect.textContent = '';
        return;
    }
    updateLabelSelector(collectAvailableLabels(metricIds), selectedLabels);
    const stillSelected = selectedValues(labelSelect);
    const datasets = collectDatasets(metricIds, stillSelected, isRate);
    if (datasets.length === 0) {
        noData();
        return;
    }
    let minX = Infinity, maxX = -Infinity;
    datasets.forEach(function (ds) {
        ds.data.forEach(function (p) {
            if (p.x < minX) minX = p.x;
            if (p.x > maxX) maxX = p.x;
        });
    });
    const ranges = calculateAxisRanges(datasets, { min: minX, max: maxX });
    if (!(maxX > minX)) ranges.time = { min: minX, max: maxX };
    originalFullTimeRange = { min: ranges.time.min, max: ranges.time.max };
    if (!(maxX > minX)) ranges.time = { min: minX - 1000, max: maxX + 1000 };
    createChart(datasets, ranges, isRate);
    if (keptRange) {
        chart.options.scales.x.min = keptRange.min;
        chart.options.scales.x.max = keptRange.max;
        chart.update('none');
    }
    updateChartInfo(metricIds, stillSelected, isRate, datasets);
    appendCacheInfoToChart();
    updateZoomInfo();
    setupChartInteractions();
    saveSelections();
}

function clearSelections() {
    ['metricSelect', 'labelSelect'].forEach(function (id) {
        const select = document.getElementById(id);
        if (select) Array.from(select.options).forEach(function (o) { o.selected = false; });
    });
    updateChart();
}

function clearAll() {
    const box = document.getElementById('showRateCheckbox');
    if (box) box.checked = false;
    saveRateMode();
    clearSelections();
}

function selectAllMetrics() {
    const select = document.getElementById('metricSelect');
    if (select) Array.from(select.options).forEach(function (o) { o.selected = true; });
    updateChart();
}

document.addEventListener('DOMContentLoaded', function () {
    const params = new URLSearchParams(window.location.search);
    const refreshed = ['refresh', 'bust', 'force', 'invalidate'].some(function (p) { return params.has(p); });
    if (refreshed) window.history.replaceState(null, '', getPageAddress());
    setTimeout(initializeUI, 50);
    setTimeout(function () {
        restoreSelections();
        if (!refreshed) {
            setTimeout(function () { if (!chart) updateChart(); }, 100);
        }
    }, 200);
    setTimeout(restoreAutoRefresh, 300);
    setTimeout(displayCacheStatistics, 400);
});

window.addEventListener('beforeunload', stopAutoRefresh);
