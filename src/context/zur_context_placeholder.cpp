// Stand-in body of the collector context until the context itself is
// built: it carries only the runtime configuration, with no folder, and
// the action holder, with no loop.

#include "context/zur_context.h"
#include "context/zur_runtime_configuration.h"

struct zur_context {
    zur::context::RuntimeConfiguration runtime_configuration{std::string(), 0, {}};
    zur_action_manager_t actions{};
};

namespace zur::context {

RuntimeConfiguration* RuntimeConfigurationOf(zur_context_t* context)
{
    return context ? &context->runtime_configuration : nullptr;
}

zur_action_manager_t* ActionManagerOf(zur_context_t* context)
{
    return context ? &context->actions : nullptr;
}

} // namespace zur::context
