#include "http/session_base.h"

#include <utility>

#include "http/session_manager.h"

namespace yrn::http {

SessionBase::SessionBase(std::shared_ptr<SessionManager> manager) : manager_(std::move(manager))
{
    manager_->register_session(this);
}

SessionBase::~SessionBase()
{
    manager_->unregister_session(this);
}

} // namespace yrn::http
