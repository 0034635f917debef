// Configuration and global state of the metrics page. The page assigns
// CHART_CONFIG's limits and metricsDataFootprint after the scripts, and its
// chart data fills metricsData and originalMetricsData.
var CHART_CONFIG = {
    TYPICAL_WIDTH_PX: 2000,
    POINT_HOVER_RADIUS_PX: 6,
    MIN_POINT_SPACING_PX: 2,
    MAX_VISUAL_DATA_POINTS: 0,
    MAX_ORIGINAL_DATA_POINTS: 0
};

var chart = null;
var metricsData = {};
var originalMetricsData = {};
var metricsDataFootprint = 0;
var originalFullTimeRange = null;
var autoRefreshInterval = null;
var autoRefreshCountdown = null;
var colorPalette = [
    'rgba(54, 162, 235, 1)', 'rgba(255, 99, 132, 1)', 'rgba(75, 192, 192, 1)', 'rgba(255, 205, 86, 1)',
    'rgba(153, 102, 255, 1)', 'rgba(255, 159, 64, 1)', 'rgba(199, 199, 199, 1)', 'rgba(83, 102, 255, 1)',
    'rgba(255, 99, 255, 1)', 'rgba(99, 255, 132, 1)', 'rgba(255, 195, 0, 1)', 'rgba(46, 125, 50, 1)',
    'rgba(156, 39, 176, 1)', 'rgba(244, 67, 54, 1)', 'rgba(33, 150, 243, 1)', 'rgba(255, 152, 0, 1)',
    'rgba(121, 85, 72, 1)', 'rgba(96, 125, 139, 1)', 'rgba(139, 195, 74, 1)', 'rgba(233, 30, 99, 1)'
];
var colorIndex = 0;
window.lastChartDataKey = null;

var STORAGE_KEYS = {
    selectedMetrics: 'metricsChart_selectedMetrics',
    selectedLabels: 'metricsChart_selectedLabels',
    showRate: 'metricsChart_showRate',
    lastRefresh: 'metricsChart_lastRefresh',
    autoRefreshInterval: 'metricsChart_autoRefreshInterval'
};

function getNextColor() {
    const color = colorPalette[colorIndex % colorPalette.length];
    colorIndex++;
    return color;
}
