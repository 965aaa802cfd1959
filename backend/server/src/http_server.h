// The HTTP/1.1 server: asynchronous reading and writing (Boost.Beast), so that slow or idle
// connections cost a little memory and no thread; complete requests go to a pool of handler
// threads, since handlers block on the database.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http.h"

namespace pelliwig::backend {

struct HttpLimits {
    std::size_t max_body = 1 << 20;  // decoded body, chunked or not
    // Request line and every header line together: bounds their number and size.
    std::size_t max_header_bytes = 16 * 1024;
    std::chrono::seconds request_timeout{10};  // from a request's first byte to its last
    // A new connection's first byte: one that sends nothing holds a slot of its client's for
    // no use, so it goes long before a slow request would.
    std::chrono::seconds first_byte_timeout{2};
    std::chrono::seconds idle_timeout{5};  // between requests on a kept-alive connection
    std::chrono::seconds write_timeout{10};
    int max_requests_per_connection = 1000;
    int max_connections = 4096;
    int max_connections_per_client = 1024;
    int backlog = 1024;
    int io_threads = 2;
    int handler_threads = 64;
};

using ServeFunction = std::function<void(Request&, Response&)>;

class HttpServer {
  public:
    HttpServer(HttpLimits limits, ServeFunction serve);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens; answers an error text on failure.
    std::optional<std::string> listen(const std::string& host, int port);
    // Serves until SIGTERM or SIGINT; in-flight handlers finish first.
    void run();

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace pelliwig::backend
