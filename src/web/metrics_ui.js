// Controls, styles and list sizing of the metrics page.

function injectCSS() {
    if (document.getElementById('metricsUIStyles')) return;
    const style = document.createElement('style');
    style.id = 'metricsUIStyles';
    style.textContent = [
        '.container { width: 95%; margin: 0 auto; font-family: sans-serif; }',
        '.controls { background: #f4f4f4; padding: 12px; border-radius: 6px; margin-bottom: 12px; }',
        '.controls-row { display: flex; flex-wrap: wrap; gap: 12px; }',
        '.control-group { display: flex; flex-direction: column; }',
        '.control-group:first-child { flex: 1 1 300px; min-width: 300px; max-width: 400px; }',
        '.control-group:nth-child(2) { flex: 3 1 400px; min-width: 400px; }',
        '#labelSelect { resize: horizontal; min-width: 400px; max-width: 100%; }',
        '#controlButtonsContainer { display: flex; flex-wrap: wrap; align-items: center; gap: 8px; margin-top: 10px; }',
        '#controlButtonsContainer .spacer { flex: 1; }',
        '.csv-dropdown { position: relative; display: inline-block; }',
        '#csvDropdownMenu { display: none; position: absolute; background: #fff; border: 1px solid #ccc; z-index: 10; }',
        '#csvDropdownMenu button { display: block; width: 100%; text-align: left; border: 0; background: #fff; padding: 6px 10px; }',
        '.metric-info { background: #eee; padding: 10px; border-radius: 6px; margin-top: 12px; }',
        '.clear-cache-btn { margin-left: auto; background: #d9534f; color: #fff; border: 0; padding: 6px 12px; border-radius: 4px; }',
        '.cache-clear-status { padding: 10px; border-radius: 6px; margin-bottom: 10px; }',
        '@media (max-width: 768px) { .controls-row { flex-direction: column; } .control-group { max-width: none !important; } }'
    ].join('\n');
    document.head.appendChild(style);
}

function makeButton(text, onClick, id, className) {
    const button = textElement('button', text, className);
    button.type = 'button';
    if (id) button.id = id;
    button.addEventListener('click', onClick);
    return button;
}

function createCSVExportDropdown() {
    const wrap = document.createElement('div');
    wrap.className = 'csv-dropdown';
    wrap.id = 'csvDropdown';
    wrap.appendChild(makeButton('💾 Save as CSV ▼', toggleCSVDropdown, 'csvDropdownButton'));
    const menu = document.createElement('div');
    menu.id = 'csvDropdownMenu';
    menu.appendChild(makeButton('📊 All Metrics', function () { exportToCSV('all'); }));
    menu.appendChild(makeButton('🎯 Selected Metrics', function () { exportToCSV('selected'); }));
    wrap.appendChild(menu);
    return wrap;
}

function createControlButtons() {
    const container = document.getElementById('controlButtonsContainer');
    if (!container || container.childElementCount > 0) return;
    container.appendChild(makeButton('Clear Selections', clearSelections));
    container.appendChild(makeButton('Clear All', clearAll));
    container.appendChild(makeButton('Select All Metrics', selectAllMetrics));
    const rate = document.createElement('label');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.id = 'showRateCheckbox';
    box.addEventListener('change', function () {
        saveRateMode();
        updateChart();
    });
    rate.appendChild(box);
    rate.appendChild(document.createTextNode(' Show Rate (Δ)'));
    container.appendChild(rate);
    container.appendChild(makeButton('🔄 Refresh Data', refreshData, 'refreshButton'));
    const auto = document.createElement('select');
    auto.id = 'autoRefreshSelect';
    [['Auto-refresh: Off', 0], ['Auto-refresh: 5s', 5], ['Auto-refresh: 10s', 10], ['Auto-refresh: 30s', 30],
        ['Auto-refresh: 1m', 60]].forEach(function (o) { auto.add(new Option(o[0], String(o[1]))); });
    auto.addEventListener('change', function () { setAutoRefresh(auto.value); });
    container.appendChild(auto);
    container.appendChild(makeButton('🔍 Reset Zoom', resetZoom, 'resetZoomButton'));
    const zoom = textElement('span', 'No zoom (full view)');
    zoom.id = 'zoomInfo';
    container.appendChild(zoom);
    container.appendChild(createCSVExportDropdown());
    const status = textElement('span', '');
    status.id = 'autoRefreshStatus';
    container.appendChild(status);
    const spacer = document.createElement('span');
    spacer.className = 'spacer';
    container.appendChild(spacer);
    container.appendChild(makeButton('🗑️ Clear Cache', clearCache, 'clearCacheButton', 'clear-cache-btn'));
}

function adjustSelectorsSize() {
    const metrics = document.getElementById('metricSelect');
    const labels = document.getElementById('labelSelect');
    if (!metrics || !labels) return;
    let rows = Math.min(Math.max(8, metrics.options.length, labels.options.length), 20);
    rows = Math.min(rows, Math.floor((window.innerHeight - 300) / 22));
    rows = Math.max(rows, 6);
    metrics.size = rows;
    labels.size = rows;
}

function constrainLabelsSelectorResize() {
    const labels = document.getElementById('labelSelect');
    if (!labels || !labels.parentElement) return;
    const limit = labels.parentElement.clientWidth;
    const width = labels.offsetWidth;
    if (width < 400) labels.style.width = '400px';
    else if (limit > 0 && width > limit) labels.style.width = limit + 'px';
}

function initializeUI() {
    injectCSS();
    createControlButtons();
    setTimeout(adjustSelectorsSize, 100);
    let resizeTimer = null;
    window.addEventListener('resize', function () {
        clearTimeout(resizeTimer);
        resizeTimer = setTimeout(function () {
            adjustSelectorsSize();
            constrainLabelsSelectorResize();
        }, 150);
    });
    const labels = document.getElementById('labelSelect');
    if (labels) {
        new MutationObserver(function () { setTimeout(adjustSelectorsSize, 50); }).observe(labels, { childList: true });
        labels.addEventListener('mouseup', constrainLabelsSelectorResize);
    }
}
