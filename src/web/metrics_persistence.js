// Saved selections, auto-refresh, refresh and CSV export of the metrics page.

function selectedValues(select) {
    if (!select) return [];
    return Array.from(select.selectedOptions).map(function (o) { return o.value; });
}

function saveSelections() {
    try {
        localStorage.setItem(STORAGE_KEYS.selectedMetrics, JSON.stringify(selectedValues(document.getElementById('metricSelect'))));
        localStorage.setItem(STORAGE_KEYS.selectedLabels, JSON.stringify(selectedValues(document.getElementById('labelSelect'))));
        localStorage.setItem(STORAGE_KEYS.showRate, JSON.stringify(isRateView()));
        localStorage.setItem(STORAGE_KEYS.lastRefresh, String(Date.now()));
    } catch (e) {
        console.warn('Could not save the selections:', e);
    }
}

function saveRateMode() {
    try {
        localStorage.setItem(STORAGE_KEYS.showRate, JSON.stringify(isRateView()));
    } catch (e) {
        console.warn('Could not save the rate view:', e);
    }
}

function readStored(key, fallback) {
    try {
        const text = localStorage.getItem(key);
        return text === null ? fallback : JSON.parse(text);
    } catch (e) {
        return fallback;
    }
}

function restoreSelections() {
    const metrics = readStored(STORAGE_KEYS.selectedMetrics, []);
    const labels = readStored(STORAGE_KEYS.selectedLabels, []);
    const showRate = readStored(STORAGE_KEYS.showRate, false) === true;
    const select = document.getElementById('metricSelect');
    const present = select ? Array.from(select.options).map(function (o) { return o.value; }) : [];
    const restored = (Array.isArray(metrics) ? metrics : []).filter(function (v) { return present.indexOf(String(v)) >= 0; });
    window.lastChartDataKey = JSON.stringify({ metrics: restored.map(String).sort(), showRate: showRate });

    const setRate = function (attempt) {
        const box = document.getElementById('showRateCheckbox');
        if (!box) {
            if (attempt < 5) setTimeout(function () { setRate(attempt + 1); }, 50 * (attempt + 1));
            return;
        }
        for (let i = 0; i < 3 && box.checked !== showRate; i++) box.checked = showRate;
        if (showRate) setTimeout(updateChart, 100);
    };
    setRate(0);

    if (select) {
        Array.from(select.options).forEach(function (o) { o.selected = restored.indexOf(o.value) >= 0; });
    }
    setTimeout(function () {
        // From what is selected now: a user may have picked metrics meanwhile.
        const ids = selectedValues(document.getElementById('metricSelect')).map(Number);
        updateLabelSelector(collectAvailableLabels(ids), Array.isArray(labels) ? labels : []);
        setTimeout(updateChart, 50);
    }, 150);
}

function stopAutoRefresh() {
    if (autoRefreshInterval) clearInterval(autoRefreshInterval);
    if (autoRefreshCountdown) clearInterval(autoRefreshCountdown);
    autoRefreshInterval = null;
    autoRefreshCountdown = null;
}

function setAutoRefresh(seconds) {
    seconds = Number(seconds) || 0;
    stopAutoRefresh();
    try {
        localStorage.setItem(STORAGE_KEYS.autoRefreshInterval, String(seconds));
    } catch (e) {
        console.warn('Could not save the auto-refresh interval:', e);
    }
    const status = document.getElementById('autoRefreshStatus');
    if (seconds <= 0) {
        if (status) status.textContent = '';
        return;
    }
    let remaining = seconds;
    const show = function () {
        if (status) status.textContent = remaining > 0 ? 'Next refresh in ' + remaining + 's' : 'Refreshing...';
    };
    show();
    autoRefreshCountdown = setInterval(function () {
        remaining = remaining > 0 ? remaining - 1 : seconds;
        show();
    }, 1000);
    autoRefreshInterval = setInterval(refreshData, seconds * 1000);
}

function restoreAutoRefresh() {
    let stored = null;
    try {
        stored = localStorage.getItem(STORAGE_KEYS.autoRefreshInterval);
    } catch (e) {
        stored = null;
    }
    if (stored === null) return;
    const select = document.getElementById('autoRefreshSelect');
    if (select) select.value = stored;
    setAutoRefresh(stored);
}

function refreshData() {
    saveSelections();
    saveRateMode();
    const select = document.getElementById('autoRefreshSelect');
    if (select) {
        try {
            localStorage.setItem(STORAGE_KEYS.autoRefreshInterval, String(select.value));
        } catch (e) {
            console.warn('Could not save the auto-refresh interval:', e);
        }
    }
    const button = document.getElementById('refreshButton');
    if (button) {
        button.textContent = '🔄 Refreshing...';
        button.disabled = true;
    }
    const status = document.getElementById('autoRefreshStatus');
    if (status) status.textContent = 'Refreshing...';
    setTimeout(function () {
        const now = Date.now();
        const page = getPageAddress();
        try {
            if (navigator.sendBeacon) navigator.sendBeacon(page + '?invalidate=' + now);
            window.location.href = page + '?refresh=' + now + '&bust=' + randomToken() + '&force=1';
        } catch (e) {
            window.location.reload();
        }
    }, 100);
}

function toggleCSVDropdown(event) {
    if (event) event.stopPropagation();
    const menu = document.getElementById('csvDropdownMenu');
    if (menu) menu.style.display = menu.style.display === 'block' ? 'none' : 'block';
}

function exportToCSV(type) {
    const menu = document.getElementById('csvDropdownMenu');
    if (menu) menu.style.display = 'none';
    const select = document.getElementById('metricSelect');
    const selected = select ? Array.from(select.selectedOptions) : [];
    if (type === 'selected' && selected.length === 0) {
        alert('Please select at least one metric to export.');
        return;
    }
    try {
        let url = getServerBase() + '/rta/metrics/dump/csv?t=' + Date.now() + '&type=' + type;
        if (type === 'selected') {
            url += '&metrics=' + selected.map(function (o) { return encodeURIComponent(o.text); }).join(',');
        }
        const stamp = new Date().toISOString().slice(0, 19).replace(/:/g, '-');
        const link = document.createElement('a');
        link.href = url;
        link.download = 'metrics_data_' + type + '_' + stamp + '.csv';
        link.style.display = 'none';
        document.body.appendChild(link);
        link.click();
        document.body.removeChild(link);
    } catch (e) {
        alert('Failed to export CSV data. Please try again.');
    }
}

document.addEventListener('click', function (e) {
    const menu = document.getElementById('csvDropdownMenu');
    const wrap = document.getElementById('csvDropdown');
    if (menu && wrap && !wrap.contains(e.target)) menu.style.display = 'none';
});
