#pragma once

// The type-erased response a session writes one buffer sequence at a time:
// a serialized message, or a body that a streamed renderer produces chunk by
// chunk. A generator is used by one session at a time.

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/message_generator.hpp>
#include <boost/core/span.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <memory>
#include <utility>

namespace zur::data {
class PrometheusStreamedHandler;
} // namespace zur::data

namespace yrn::http {

class BuffersGeneratorConcept {
public:
    using const_buffers_type = boost::span<const boost::asio::const_buffer>;

    virtual ~BuffersGeneratorConcept() = default;
    // True once every byte of the response was handed out and consumed.
    virtual bool is_done() const = 0;
    // The next bytes to send (empty when nothing is ready yet).
    virtual const_buffers_type prepare(boost::system::error_code& ec) = 0;
    virtual void consume(std::size_t n) = 0;
    virtual bool keep_alive() const = 0;
};

// Forwards every operation to the wrapped producer.
template <class T> class BuffersGeneratorModel final : public BuffersGeneratorConcept {
public:
    explicit BuffersGeneratorModel(T value) : value_(std::move(value)) {}

    bool is_done() const override { return value_.is_done(); }
    const_buffers_type prepare(boost::system::error_code& ec) override { return value_.prepare(ec); }
    void consume(std::size_t n) override { value_.consume(n); }
    bool keep_alive() const override { return value_.keep_alive(); }

private:
    T value_;
};

// A shared producer (the exporter's streamed handler); the model keeps it
// alive until the model goes.
template <class T> class BuffersGeneratorModel<std::shared_ptr<T>> final : public BuffersGeneratorConcept {
public:
    explicit BuffersGeneratorModel(std::shared_ptr<T> value) : value_(std::move(value)) {}

    bool is_done() const override { return value_->is_done(); }
    const_buffers_type prepare(boost::system::error_code& ec) override { return value_->prepare(ec); }
    void consume(std::size_t n) override { value_->consume(n); }
    bool keep_alive() const override { return value_->keep_alive(); }

private:
    std::shared_ptr<T> value_;
};

class BuffersGenerator {
public:
    using const_buffers_type = BuffersGeneratorConcept::const_buffers_type;

    BuffersGenerator() = default;
    explicit BuffersGenerator(std::shared_ptr<BuffersGeneratorConcept> impl, bool close_connection = false)
        : impl_(std::move(impl)), close_connection(close_connection)
    {
    }

    template <class T> static BuffersGenerator make(T value)
    {
        return BuffersGenerator(std::make_shared<BuffersGeneratorModel<T>>(std::move(value)));
    }

    bool is_done() const { return !impl_ || impl_->is_done(); }
    const_buffers_type prepare(boost::system::error_code& ec)
    {
        if (!impl_) return {};
        return impl_->prepare(ec);
    }
    void consume(std::size_t n)
    {
        if (impl_) impl_->consume(n);
    }
    bool keep_alive() const { return impl_ && impl_->keep_alive(); }

private:
    std::shared_ptr<BuffersGeneratorConcept> impl_;

public:
    // Set: the session ends the connection without writing anything.
    bool close_connection = false;
};

} // namespace yrn::http
