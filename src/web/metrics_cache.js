// Cache clearing and cache statistics of the metrics page.

function clearLocalMetricsData() {
    metricsData = {};
    originalMetricsData = {};
    colorIndex = 0;
    window.lastChartDataKey = null;
    originalFullTimeRange = null;
}

function showCacheClearStatus(message, ok, tail) {
    let box = document.getElementById('cacheClearStatus');
    if (!box) {
        box = document.createElement('div');
        box.id = 'cacheClearStatus';
        box.className = 'cache-clear-status';
        const container = document.querySelector('.container') || document.body;
        container.insertBefore(box, container.firstChild);
    }
    box.style.background = ok ? '#d4edda' : '#f8d7da';
    box.style.color = ok ? '#155724' : '#721c24';
    box.textContent = '';
    box.appendChild(textElement('strong', message));
    box.appendChild(textElement('div', tail));
}

function clearCache() {
    const question = 'Are you sure you want to clear the metrics cache?\n\nThis will:\n' +
        '- Clear all cached metrics data on server\n- Clear local browser data\n' +
        '- Refresh the page to show current state\n\nThis action cannot be undone.';
    if (!confirm(question)) return;
    const button = document.querySelector('.clear-cache-btn');
    const label = button ? button.textContent : '';
    try {
        if (button) {
            button.textContent = '🗑️ Clearing...';
            button.disabled = true;
        }
        const page = getPageAddress();
        fetch(getServerBase() + '/rta/metrics/clear?t=' + Date.now(), {
            method: 'GET',
            cache: 'no-store',
            headers: { 'Cache-Control': 'no-cache, no-store, must-revalidate', 'Pragma': 'no-cache', 'Expires': '0' }
        }).then(function (response) {
            if (!response.ok) throw new Error('Backend cache clear failed: ' + response.status);
            clearLocalMetricsData();
            showCacheClearStatus('Cache cleared successfully! Refreshing with fresh data...', true,
                'Refreshing in 1.5 seconds...');
            setTimeout(function () {
                window.location.href = page + '?refresh=' + Date.now() + '&bust=' + randomToken() + '&cleared=1';
            }, 1500);
        }).catch(function (error) {
            if (button) {
                button.textContent = label;
                button.disabled = false;
            }
            showCacheClearStatus('Failed to clear server cache: ' + error.message +
                '. You can try refreshing the page manually.', false, 'Auto-refreshing in 3 seconds...');
            setTimeout(function () {
                clearLocalMetricsData();
                window.location.reload();
            }, 3000);
        });
    } catch (e) {
        if (button) {
            button.textContent = label;
            button.disabled = false;
        }
        showCacheClearStatus('Error occurred while clearing cache. Please try again.', false, '');
    }
}

function getCacheStatistics() {
    let drawn = 0, detailed = 0;
    Object.keys(metricsData).forEach(function (id) {
        metricsData[id].forEach(function (ds) { drawn += ds.data.length; });
    });
    Object.keys(originalMetricsData).forEach(function (id) {
        originalMetricsData[id].forEach(function (ds) { detailed += ds.data.length; });
    });
    return { metrics: Object.keys(metricsData).length, drawn: drawn, detailed: detailed, footprint: metricsDataFootprint };
}

function displayCacheStatistics() {
    const info = document.getElementById('metricInfo');
    if (!info) return;
    const empty = info.textContent.trim() === '' ||
        info.textContent.indexOf('No data available for selected metrics and labels.') >= 0;
    if (!empty || info.querySelector('.cache-statistics')) return;
    const stats = getCacheStatistics();
    const block = document.createElement('div');
    block.className = 'cache-statistics';
    block.appendChild(textElement('h3', 'Metrics Cache Status'));
    const list = document.createElement('ul');
    ['Metrics: ' + stats.metrics, 'Drawn points: ' + stats.drawn, 'Detailed points: ' + stats.detailed,
        'Memory footprint: ' + formatBytes(stats.footprint)].forEach(function (line) {
        list.appendChild(textElement('li', line));
    });
    block.appendChild(list);
    info.appendChild(block);
}

function appendCacheInfoToChart() {
    const info = document.getElementById('metricInfo');
    if (!info || info.querySelector('.cache-info')) return;
    const stats = getCacheStatistics();
    const block = document.createElement('div');
    block.className = 'cache-info';
    block.appendChild(textElement('strong', '📊 Cache Status:'));
    block.appendChild(document.createTextNode(' ' + stats.metrics + ' metrics, ' + formatBytes(stats.footprint)));
    info.appendChild(block);
}
