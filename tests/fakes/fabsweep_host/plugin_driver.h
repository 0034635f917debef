// Loads the staged switch-network plug-in and drives it as the tool does:
// create, options, the stage's operations, destroy.
#pragma once

#include <string>
#include <utility>
#include <vector>

class FabProbe;
class Plugin;

namespace fake_fabsweep {

class PluginDriver {
public:
    explicit PluginDriver(const std::string& path);
    ~PluginDriver();
    PluginDriver(const PluginDriver&) = delete;
    PluginDriver& operator=(const PluginDriver&) = delete;

    Plugin* Create(FabProbe* probe);
    void Destroy();
    // Offers an option as the tool's command line would; the plug-in's answer.
    int Offer(const std::string& name, const std::string& value);
    // Init, Prepare, RetrieveInfo and RunCheck when the stage is active,
    // then the run status; false when the stage was skipped.
    bool Run();
    void* Symbol(const char* name) const;

private:
    void* handle_ = nullptr;
    Plugin* stage_ = nullptr;
};

} // namespace fake_fabsweep
