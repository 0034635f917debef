// The tool's own flags of its earlier LID and link checks; a plug-in's
// copies resolve to these.
extern "C" {
__attribute__((visibility("default"))) bool found_lids_errors = false;
__attribute__((visibility("default"))) bool found_links_errors = false;
}
