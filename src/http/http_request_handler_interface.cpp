/*
 * The default declines every unmatched request with null; a class that creates handlers overrides
 * it.
 */
#include "http/http_request_handler_interface.h"

namespace yrn::http {

HTTPRequestHandlerInterface*
HTTPRequestHandlerInterface::CreateHandlerForUnknownRequest(const std::string&, const std::string&,
                                                            boost::beast::http::verb)
{
    return nullptr;
}

} // namespace yrn::http
