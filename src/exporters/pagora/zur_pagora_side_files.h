#pragma once

// The two side files the page-forwarding exporter sends besides pages and
// schemas: a labels file, flattened through its "#include:" lines into one
// text, and a fabric topology file, chosen from the user's path, the saved
// file, or a run of the outside diagnostics tool into a private folder.
//
// Ownership: the exporter owns one instance for its whole life; the
// destructor removes the folder of generated files. Threads: the start
// actions call in on the host's thread and the receiver's requests on the
// exporter's strand, possibly at the same time; generations and the folder
// are serialised by one mutex, everything else keeps no state.

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zur::exporter {

class PagoraSideFiles {
public:
    // Sends one POST and returns the response text; throws std::exception
    // (yrn::http::ErrorBadRequest for a 400) on failure. Any thread.
    using PostFn = std::function<std::string(const std::string& url, const std::string& body,
                                             const std::string& content_type)>;

    static constexpr int kMaxIncludeDepth = 32;

    PagoraSideFiles(std::string endpoint, std::string labels_path, std::string topology_path,
                    bool generate_topology, PostFn post);
    // Removes the folder of generated files; never throws.
    ~PagoraSideFiles();
    PagoraSideFiles(const PagoraSideFiles&) = delete;
    PagoraSideFiles& operator=(const PagoraSideFiles&) = delete;

    // Flattens the labels file and posts it under "/labels/"; never throws.
    void SendLabelsFileToBinaryReceiver(const std::string& path);
    // The label lines joined by "\n"; empty when there is nothing to send.
    std::string FlattenRecursiveLabelsFile(const std::string& path);
    // The label lines of the file and of everything it includes, in order.
    // `visited` holds every path text read so far in this flattening.
    std::vector<std::string> ProcessLabelsFileRecursively(const std::string& path,
                                                          std::set<std::string>& visited, int depth);

    // Chooses the topology file (user's, saved, generated) and posts it;
    // never throws.
    void SendIBNetDiscoverFileIfConfigured();
    // Runs the tool into this exporter's folder; the new file's path or "".
    std::string GenerateIBnetdiscoverFile();
    // True when the tool's command ended with wait status 0.
    bool ExecuteFabsweepCommand(const std::string& output_folder);
    // The tool's non-empty topology file in the folder, or "".
    std::string FindGeneratedIBnetdiscoverFile(const std::string& folder);
    // Posts one topology file under "/ibnetdiscover/"; never throws.
    void SendIBNetDiscoverFileToBinaryReceiver(const std::string& path);
    // Removes the folder this exporter made, if any; never throws.
    void CleanupTemporaryDirectories();

    const std::string& LabelsFilePath() const { return labels_path_; }

    // The folder made by the first generation ("" before it, or after clean-up).
    std::string TemporaryFolder() const;

    // The host name made safe for a file name ("unknown" when it cannot be).
    static std::string GetHostname();
    // Every character other than a letter, digit, '-' or '.' becomes '_'.
    static std::string SanitizeHostname(std::string_view name);

private:
    // Called with mutex_ held: the existing private folder, or a new one.
    std::string EnsureTemporaryFolder();

    const std::string endpoint_;
    const std::string labels_path_;
    const std::string topology_path_;
    const bool generate_topology_;
    const PostFn post_;

    mutable std::mutex mutex_; // guards temporary_folder_; held through a generation
    std::string temporary_folder_;
};

} // namespace zur::exporter
