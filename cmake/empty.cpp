// Intentionally empty: stands in for a folder without sources yet.
