// Chart creation, interactions and the chart information of the metrics page.

function isToday(ms) {
    const d = new Date(ms), now = new Date();
    return d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
}

function createChart(datasets, ranges, isRate) {
    if (chart) {
        chart.destroy();
        chart = null;
    }
    let newest = -Infinity;
    datasets.forEach(function (ds) {
        ds.data.forEach(function (p) { if (p.x > newest) newest = p.x; });
    });
    const recent = isFinite(newest) && isToday(newest);
    const yRange = calculateAxisRange(ranges.value.min, ranges.value.max);
    const canvas = document.getElementById('metricsChart');
    chart = new Chart(canvas.getContext('2d'), {
        type: 'line',
        data: { datasets: datasets },
        options: {
            animation: false,
            responsive: true,
            interaction: { mode: 'index', intersect: false },
            elements: { point: { radius: 3, hoverRadius: 6, hitRadius: 10 }, line: { borderWidth: 2, tension: 0.1 } },
            scales: {
                x: {
                    type: 'time',
                    min: ranges.time.min,
                    max: ranges.time.max,
                    ticks: { maxTicksLimit: 20 },
                    time: {
                        tooltipFormat: 'yyyy-MM-dd HH:mm:ss.SSS',
                        displayFormats: {
                            millisecond: 'HH:mm:ss.SSS',
                            second: 'HH:mm:ss',
                            minute: recent ? 'HH:mm' : 'MMM dd, HH:mm',
                            hour: recent ? 'HH:mm' : 'MMM dd, HH:mm',
                            day: 'MMM dd',
                            week: 'MMM dd',
                            month: 'yyyy-MM',
                            quarter: "yyyy-'Q'Q",
                            year: 'yyyy'
                        }
                    }
                },
                y: {
                    title: { display: true, text: isRate ? 'Δ (per second)' : 'Value' },
                    min: yRange.min,
                    max: yRange.max,
                    ticks: { callback: getYAxisTickFormatter(isRate) }
                }
            },
            plugins: {
                title: { display: true, text: getChartTitle(datasets, isRate) },
                legend: { position: 'top' },
                tooltip: { mode: 'index', intersect: false },
                zoom: getZoomConfiguration()
            }
        }
    });
    return chart;
}

function setupChartInteractions() {
    if (!chart) return;
    setupManualPanFallback(chart.canvas);
}

// Pans on Shift-drag and right-drag (the zoom plug-in's own pan needs a
// gesture library the page does not carry) and guards the wheel at the
// smallest range.
function setupManualPanFallback(canvas) {
    if (!canvas || canvas.dataset.manualPan === '1') return;
    canvas.dataset.manualPan = '1';
    let drag = null;
    canvas.addEventListener('contextmenu', function (e) { e.preventDefault(); });
    canvas.addEventListener('mousedown', function (e) {
        if (!chart || !(e.button === 2 || e.shiftKey)) return;
        drag = { x: e.clientX, min: chart.scales.x.min, max: chart.scales.x.max };
        e.preventDefault();
    });
    window.addEventListener('mousemove', function (e) {
        if (!drag || !chart) return;
        const width = chart.chartArea ? chart.chartArea.right - chart.chartArea.left : canvas.clientWidth;
        if (!(width > 0)) return;
        const visible = drag.max - drag.min;
        let shift = -((e.clientX - drag.x) / width) * visible;
        const full = originalFullTimeRange;
        if (full) {
            shift = Math.max(full.min - drag.min, Math.min(full.max - drag.max, shift));
        }
        chart.options.scales.x.min = drag.min + shift;
        chart.options.scales.x.max = drag.max + shift;
        chart.update('none');
        throttledZoomInfo();
    });
    window.addEventListener('mouseup', function () {
        if (!drag) return;
        drag = null;
        setTimeout(function () {
            updateChartDataForZoom();
            updateZoomInfo();
        }, 50);
    });
    canvas.addEventListener('wheel', function (e) {
        if (!chart || e.deltaY >= 0) return;
        const visible = chart.scales.x.max - chart.scales.x.min;
        if (visible <= 1.1 * getMinVisibleRange()) {
            e.preventDefault();
            e.stopImmediatePropagation();
        }
    }, { capture: true, passive: false });
}

function updateChartInfo(metricIds, selectedLabels, isRate, datasets) {
    const info = document.getElementById('metricInfo');
    if (!info) return;
    const select = document.getElementById('metricSelect');
    const names = metricIds.map(function (id) {
        for (let i = 0; select && i < select.options.length; i++) {
            if (Number(select.options[i].value) === id) return select.options[i].text;
        }
        return 'Unknown';
    });
    let original = 0, drawn = 0, detailed = 0;
    datasets.forEach(function (ds) {
        original += ds.originalDataPointsCount || 0;
        drawn += ds.data.length;
        const source = (originalMetricsData[ds.metricId] || [])[ds.datasetIndex];
        if (source) detailed += source.data.length;
    });
    let points = original + ' → ' + drawn;
    if (original !== drawn && original > 0) points += ' (' + ((1 - drawn / original) * 100).toFixed(1) + '% reduction)';
    info.textContent = '';
    info.appendChild(textElement('h3', 'Chart Information'));
    const list = document.createElement('ul');
    [
        'Metrics: ' + names.join(', '),
        'Labels: ' + (selectedLabels.length ? selectedLabels.join(', ') : 'All'),
        'View: ' + (isRate ? 'Rate (Δ)' : 'Raw Values'),
        'Series: ' + datasets.length,
        'Data points: ' + points,
        'Detailed points for zoom: ' + detailed,
        'Visual point maximum: ' + calculateOptimalDataPoints(),
        'Memory footprint: ' + formatBytes(metricsDataFootprint)
    ].forEach(function (line) { list.appendChild(textElement('li', line)); });
    info.appendChild(list);
    info.appendChild(textElement('p', 'Zoom: mouse wheel or pinch over the chart. Pan: Shift-drag or right-drag. ' +
        '"🔍 Reset Zoom" restores the full view.'));
}
