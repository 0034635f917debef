#include "plugin_driver.h"

#include <dlfcn.h>

#include <stdexcept>

#include "fabsweep_plugin/stage.h"

namespace fake_fabsweep {

using CreateFn = Stage* (*)(FabProbe*);
using DestroyFn = void (*)(Stage*);

PluginDriver::PluginDriver(const std::string& path)
{
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (handle_ == nullptr) {
        throw std::runtime_error(std::string("dlopen: ") + dlerror());
    }
}

PluginDriver::~PluginDriver()
{
    Destroy();
    dlclose(handle_);
}

void* PluginDriver::Symbol(const char* name) const
{
    return dlsym(handle_, name);
}

Plugin* PluginDriver::Create(FabProbe* probe)
{
    auto create = reinterpret_cast<CreateFn>(Symbol("create"));
    if (create == nullptr) {
        throw std::runtime_error("no create");
    }
    stage_ = static_cast<Plugin*>(create(probe));
    return stage_;
}

void PluginDriver::Destroy()
{
    if (stage_ != nullptr) {
        reinterpret_cast<DestroyFn>(Symbol("destroy"))(stage_);
        stage_ = nullptr;
    }
}

int PluginDriver::Offer(const std::string& name, const std::string& value)
{
    CommandLineRequester* requester = stage_;
    return requester->HandleOption(name, value);
}

bool PluginDriver::Run()
{
    Stage* stage = stage_;
    if (stage->IsSkipped()) {
        return false;
    }
    stage_->Init();
    stage->Prepare();
    stage->RetrieveInfo();
    stage->RunCheck();
    stage->status = STAGE_RUN;
    return true;
}

} // namespace fake_fabsweep
