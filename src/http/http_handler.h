#pragma once

// What a session calls for every complete request of a connection of one
// protocol. Called on the connection's strand; the call is synchronous.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <functional>
#include <memory>

#include "http/buffers_generator.h"
#include "http/request_cancellation.h"

namespace yrn::http {

using RequestMessage = boost::beast::http::request<boost::beast::http::string_body>;

// The session's raw writer: sends bytes to the client ahead of the response;
// true when all were written. Valid only during the handle call it came
// with, and only on that call's thread.
using RawWriter = std::function<bool(const void* data, std::size_t size)>;

template <class Protocol> class Handler {
public:
    virtual ~Handler() = default;
    virtual BuffersGenerator handle(const RequestMessage& request, const typename Protocol::endpoint& peer,
                                    RawWriter writer, std::shared_ptr<RequestCancellation> cancellation) = 0;
};

} // namespace yrn::http
