#pragma once

// The exceptions with which request functions answer with an HTTP error
// status. Thrown by value, caught by reference; the Router turns them into
// responses whose body is marshallJson().

#include <ostream> // before Beast: its string_view header needs it
#include <boost/beast/http/status.hpp>
#include <exception>
#include <map>
#include <string>

namespace yrn::http {

class GenericError : public std::exception {
public:
    GenericError(boost::beast::http::status status, std::string message);
    ~GenericError() override = default;

    const char* what() const noexcept override { return message_.c_str(); }
    boost::beast::http::status status() const noexcept { return status_; }

    // {"error": <reason phrase>, "message": <message>}, pretty-printed with
    // four blanks and no final line feed. Throws std::bad_alloc.
    std::string marshallJson() const;

private:
    boost::beast::http::status status_;
    std::string message_;
};

class ErrorNoContent : public GenericError {
public:
    explicit ErrorNoContent(std::string message);
};

class ErrorBadRequest : public GenericError {
public:
    explicit ErrorBadRequest(std::string message);
};

class ErrorNotFound : public GenericError {
public:
    explicit ErrorNotFound(std::string message);
};

class ErrorMethodNotAllowed : public GenericError {
public:
    explicit ErrorMethodNotAllowed(std::string message);
};

class ErrorConflict : public GenericError {
public:
    explicit ErrorConflict(std::string message);
};

class ErrorPayloadSizeLimitExceeded : public GenericError {
public:
    explicit ErrorPayloadSizeLimitExceeded(std::string message);
};

class ErrorInternalFailure : public GenericError {
public:
    explicit ErrorInternalFailure(std::string message);
};

class ErrorNotImplemented : public GenericError {
public:
    explicit ErrorNotImplemented(std::string message);
};

// An answer with extra response headers (such as 202 with "retry-after").
// Header names are kept lower-cased; of two names that lower to the same
// text, the later one in the given map's order wins.
class ErrorAccepted : public GenericError {
public:
    ErrorAccepted(boost::beast::http::status status, std::string message,
                  const std::map<std::string, std::string>& headers);

    const std::map<std::string, std::string>& headers() const noexcept { return headers_; }

private:
    std::map<std::string, std::string> headers_;
};

} // namespace yrn::http
