/*
 * Accepts TCP connections and moves HTTP requests and answers on a few event loop threads, while a
 * separate pool runs the blocking serve function. Each admitted socket becomes a Connection, kept
 * alive by the shared pointer in its pending handler, that cycles through waiting for a byte,
 * reading header and body, handling, writing and waiting again. Its I/O handlers run on its own
 * strand, so its fields need no lock; a worker's job posts the answer back to that strand.
 * Connections share the State, whose counters have a mutex. listen() must succeed before run(),
 * which accepts through the acceptor listen() made.
 */
#include "http_server.h"

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "log.h"
#include "memory.h"
#include "peer.h"

namespace pelliwig::backend {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using error_code = beast::error_code;

struct HttpServer::State {
    State(HttpLimits l, ServeFunction s)
        : limits(l), serve(std::move(s)), workers(static_cast<std::size_t>(l.handler_threads)) {}

    HttpLimits limits;
    ServeFunction serve;
    asio::io_context io;
    asio::thread_pool workers;
    // Empty until listen() fills it. Declared after io so that it is destroyed before the context
    // it belongs to.
    std::optional<tcp::acceptor> acceptor;

    // Open connections, in all and per client (see client_key_of).
    std::mutex count_mutex;
    int open = 0;
    std::map<std::string, int> open_by_client;

    // Takes a slot for the client, or answers false and takes none. Check and count happen under
    // one lock, so that two accepts cannot both take the last slot. Each true needs exactly one
    // release(), which the destructor of Connection makes.
    bool admit(const std::string& client) {
        std::lock_guard lock(count_mutex);
        int& mine = open_by_client[client];
        if (open >= limits.max_connections || mine >= limits.max_connections_per_client) {
            // The lookup above made a zero entry for a client without connections; left there,
            // refused clients would pile up in the map.
            if (mine == 0) open_by_client.erase(client);
            return false;
        }
        ++open;
        ++mine;
        return true;
    }
    void release(const std::string& client) {
        std::lock_guard lock(count_mutex);
        --open;
        auto it = open_by_client.find(client);
        // The entry goes with the client's last connection, so the map stays as small as the
        // number of clients connected.
        if (it != open_by_client.end() && --it->second <= 0) open_by_client.erase(it);
    }
};

namespace {

using State = HttpServer::State;
using BeastResponse = bhttp::response<bhttp::string_body>;

// One client connection: reads requests one after another, hands each complete one to the
// handler threads, writes the answer back in one go.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    // Takes over the slot that admit() granted. pause_ gets its executor from stream_, which must
    // therefore be declared before it; the timer's handler then runs on the connection's strand
    // too.
    Connection(tcp::socket socket, std::shared_ptr<State> state, std::string address,
               std::string client)
        : stream_(std::move(socket)),
          state_(std::move(state)),
          address_(std::move(address)),
          client_(std::move(client)),
          pause_(stream_.get_executor()) {}
    // The slot is freed when the last handler lets go of the connection, not in close(), so a
    // request still with a handler thread keeps counting.
    ~Connection() { state_->release(client_); }

    void start() { wait_for_request(); }

  private:
    const HttpLimits& limits() const { return state_->limits; }

    // The first byte of the first request may take up to the first-byte time, of a later one up
    // to the idle time; from then on the whole request must arrive within the request time: one
    // deadline for its header, a 100-continue and its body together.
    void wait_for_request() {
        // The start of the next request may have arrived together with the last one. Waiting for
        // more bytes could then run into the idle timeout with a whole request already here.
        if (buffer_.size() > 0) return read_header();
        stream_.expires_after(served_ == 0 ? limits().first_byte_timeout : limits().idle_timeout);
        // Plain bytes are read first, without the parser, so that the deadline can change the
        // moment one arrives; the parser then starts from what buffer_ holds.
        stream_.async_read_some(buffer_.prepare(4096),
                                [self = shared_from_this()](error_code ec, std::size_t n) {
                                    if (ec) return self->close();
                                    self->buffer_.commit(n);
                                    self->read_header();
                                });
    }

    void read_header() {
        // This deadline covers each later operation until expires_after is called again, so the
        // steps from here to handle() must not renew it.
        stream_.expires_after(limits().request_timeout);
        // A parser takes one message only. Its limits must stand before the header is read,
        // because a Content-Length above the body limit already fails there.
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(limits().max_header_bytes));
        parser_->body_limit(limits().max_body);
        bhttp::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](error_code ec, std::size_t) { self->on_header(ec); });
    }

    void on_header(error_code ec) {
        if (ec) return refuse_for(ec);
        const auto& h = parser_->get();
        // Compressed bodies are refused, not inflated: their decoded size is unknown up front.
        auto encoding = h[bhttp::field::content_encoding];
        if (!encoding.empty() && !beast::iequals(encoding, "identity"))
            return refuse(415, "PGRST100", "Compressed request bodies are not accepted");
        // A request without a body is complete with its header, and gets no 100 Continue even if
        // it asks for one.
        if (parser_->is_done()) return handle();
        if (beast::iequals(h[bhttp::field::expect], "100-continue")) {
            // The write only refers to the message, so its handler shares ownership to keep it
            // alive until the write is done.
            auto go_on = std::make_shared<bhttp::response<bhttp::empty_body>>(
                bhttp::status::continue_, h.version());
            bhttp::async_write(stream_, *go_on,
                               [self = shared_from_this(), go_on](error_code ec, std::size_t) {
                                   if (ec) return self->close();
                                   self->read_body();
                               });
            return;
        }
        read_body();
    }

    void read_body() {
        // The same parser goes on after the header, using body bytes already in buffer_ before it
        // reads more from the socket.
        bhttp::async_read(stream_, buffer_, *parser_,
                          [self = shared_from_this()](error_code ec, std::size_t) {
                              if (ec) return self->refuse_for(ec);
                              self->handle();
                          });
    }

    // A request that cannot be read whole: too large, malformed, or too slow.
    void refuse_for(error_code ec) {
        // A Content-Length too big for the parser's integer comes as bad_content_length, not
        // body_limit, hence both get the same answer.
        if (ec == bhttp::error::body_limit || ec == bhttp::error::bad_content_length)
            return refuse(413, "PGRST413", "Request body too large");
        if (ec == bhttp::error::header_limit)
            return refuse(431, "PGRST100", "Request header fields too large");
        // body_limit serves here only to name the category of HTTP parsing errors. What remains of
        // it is malformed input, except the two codes that mean the client closed its side,
        // between requests or within one.
        if (ec.category() == bhttp::make_error_code(bhttp::error::body_limit).category() &&
            ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message)
            return refuse(400, "PGRST100", "Bad request");
        close();  // timed out, reset or closed: nobody to answer
    }

    void handle() {
        auto msg = parser_->release();
        parser_.reset();
        auto req = std::make_shared<Request>();
        req->method = std::string(msg.method_string());
        auto target = parse_target(std::string(msg.target()));
        if (!target) return refuse(400, "PGRST100", "Bad request");
        req->path = std::move(target->first);
        req->params = std::move(target->second);
        for (const auto& field : msg)
            req->headers.emplace(std::string(field.name_string()), std::string(field.value()));
        req->body = std::move(msg.body());
        req->remote_addr = address_;
        req->client_key = client_;
        ++served_;
        // With a limit of 1000, the 1000th request makes served_ 1000, which is not below it, so
        // that answer closes the connection. Set before the job is posted, since to_beast() reads
        // it on a worker thread.
        keep_alive_ = msg.keep_alive() && served_ < limits().max_requests_per_connection;
        bool head = msg.method() == bhttp::verb::head;
        unsigned version = msg.version();
        // No read or write is pending on the stream while the worker has the request; self alone
        // keeps the connection alive.
        asio::post(state_->workers, [self = shared_from_this(), req, head, version]() mutable {
            Response res;
            self->state_->serve(*req, res);
            // Measured now, since both bodies are let go below. The request is freed before the
            // answer is copied, and the original answer right after, which keeps the peak of a
            // large exchange down.
            bool large = req->body.size() >= kLargeExchange || res.body.size() >= kLargeExchange;
            req.reset();
            auto out = self->to_beast(res, head, version);
            auto at = res.not_before;
            res = {};
            // Back to the strand, as the stream and the timer may not be used from a worker
            // thread.
            asio::post(self->stream_.get_executor(), [self, out = std::move(out), at]() mutable {
                self->write_at(at, std::move(out));
            });
            // What a large request built is freed by now.
            if (large) give_back_memory();
        });
    }

    // Writes the answer once its time has come, waiting on the event loop rather than a thread.
    void write_at(std::optional<std::chrono::steady_clock::time_point> at,
                  std::shared_ptr<BeastResponse> out) {
        if (!at || *at <= std::chrono::steady_clock::now()) return write(std::move(out));
        pause_.expires_at(*at);
        // The error is ignored: however the wait ends, the answer is still written.
        pause_.async_wait([self = shared_from_this(), out = std::move(out)](error_code) mutable {
            self->write(std::move(out));
        });
    }

    std::shared_ptr<BeastResponse> to_beast(const Response& res, bool head,
                                            unsigned version) const {
        auto out = std::make_shared<BeastResponse>(static_cast<bhttp::status>(res.status), version);
        for (const auto& [k, v] : res.headers) out->insert(k, v);
        out->keep_alive(keep_alive_);
        bool bodiless = res.status == 204 || res.status == 304 || res.status < 200;
        if (!bodiless) {
            // Statuses without a body get no length either. A HEAD answer states the length its
            // body would have, so 500 bytes give a Content-Length of 500 and nothing after the
            // header.
            out->content_length(res.body.size());
            if (!head) out->body() = res.body;
        }
        return out;
    }

    void write(std::shared_ptr<BeastResponse> out) {
        // The member keeps the message alive during the write, which holds only a reference to it.
        response_ = std::move(out);
        stream_.expires_after(limits().write_timeout);
        bhttp::async_write(stream_, *response_,
                           [self = shared_from_this()](error_code ec, std::size_t) {
                               self->response_.reset();
                               if (ec) return self->close();
                               if (!self->keep_alive_) return self->linger_close();
                               self->wait_for_request();
                           });
    }

    // Protocol-level refusals: the data API's error shape, then the connection ends.
    void refuse(int status, const std::string& code, const std::string& message) {
        // The rest of the request may be unread, so the start of a next one cannot be found and
        // the connection must end. keep_alive_ has to be cleared before to_beast() reads it. The
        // 11 is HTTP/1.1 in Beast's notation.
        parser_.reset();
        keep_alive_ = false;
        Response res;
        res.status = status;
        res.set_content(nlohmann_json_error(code, message), "application/json; charset=utf-8");
        write(to_beast(res, false, 11));
    }

    static std::string nlohmann_json_error(const std::string& code, const std::string& message) {
        // Fixed texts only, so no escaping is needed.
        return R"({"code":")" + code + R"(","message":")" + message +
               R"(","details":null,"hint":null})";
    }

    // Stops sending, then reads what the client still sends for a moment before closing, so
    // that a refusal sent before the request's end is read rather than lost to a reset.
    void linger_close() {
        error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        // Set once for the whole drain and not renewed by drain(), so a client that keeps sending
        // is still cut off after a second.
        stream_.expires_after(std::chrono::seconds(1));
        drain();
    }
    void drain() {
        stream_.async_read_some(asio::buffer(scratch_),
                                [self = shared_from_this()](error_code ec, std::size_t) {
                                    if (ec) return self->close();
                                    self->drain();
                                });
    }

    void close() {
        error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.close();
    }

    beast::tcp_stream stream_;
    std::shared_ptr<State> state_;
    std::string address_;
    std::string client_;
    // Outlives the single request: it may hold bytes read past the end of the current message,
    // which begin the next.
    beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
    std::shared_ptr<BeastResponse> response_;
    asio::steady_timer pause_;  // holds an answer back until its time (Response::not_before)
    std::array<char, 4096> scratch_{};
    int served_ = 0;
    bool keep_alive_ = true;
};

// Keeps one accept pending at a time by calling itself after each outcome. Every socket gets a
// strand of its own, so handlers of one connection never overlap although several threads run the
// event loop.
void accept_next(const std::shared_ptr<State>& state) {
    state->acceptor->async_accept(
        asio::make_strand(state->io), [state](error_code ec, tcp::socket socket) {
            // The acceptor was closed by the signal handler in run(); not accepting again ends the
            // chain.
            if (ec == asio::error::operation_aborted) return;
            if (ec) {
                // Out of descriptors and the like: wait a moment rather than spin.
                log_line("accept", "cannot accept a connection: " + ec.message());
                // The timer is held by its own handler, as destroying it would cancel the wait.
                auto timer = std::make_shared<asio::steady_timer>(state->io);
                timer->expires_after(std::chrono::milliseconds(50));
                timer->async_wait([state, timer](error_code) { accept_next(state); });
                return;
            }
            // If an endpoint cannot be read, it stays at its default, the all-zero IPv4 address
            // with port 0, and the client is counted under that.
            error_code ignored;
            auto remote = socket.remote_endpoint(ignored);
            auto local = socket.local_endpoint(ignored);
            std::string address = remote.address().to_string();
            std::string client =
                client_key_of({address, remote.port(), local.address().to_string(), local.port()});
            if (state->admit(client)) {
                // Sends small answers at once instead of holding them for the acknowledgement of
                // earlier data.
                socket.set_option(tcp::no_delay(true), ignored);
                std::make_shared<Connection>(std::move(socket), state, address, client)->start();
            } else {
                log_line("too many connections", "too many connections from " + client);
                socket.close(ignored);
            }
            accept_next(state);
        });
}

}  // namespace

HttpServer::HttpServer(HttpLimits limits, ServeFunction serve)
    : state_(std::make_shared<State>(limits, std::move(serve))) {}

// Covers a server that is destroyed without run(). Jobs not yet begun are dropped, and running
// ones are waited for, since they use what the serve function refers to.
HttpServer::~HttpServer() {
    state_->workers.stop();
    state_->workers.join();
}

std::optional<std::string> HttpServer::listen(const std::string& host, int port) {
    error_code ec;
    auto address = asio::ip::make_address(host, ec);
    if (ec) return "bad host " + host;
    tcp::endpoint at(address, static_cast<unsigned short>(port));
    auto& a = state_->acceptor.emplace(state_->io);
    if (a.open(at.protocol(), ec); ec) return ec.message();
    // Lets a restarted server bind while old connections on the port are still in TIME_WAIT. A
    // failure here is not reported: bind() overwrites ec.
    a.set_option(asio::socket_base::reuse_address(true), ec);
    if (a.bind(at, ec); ec) return ec.message();
    if (a.listen(state_->limits.backlog, ec); ec) return ec.message();
    return std::nullopt;
}

void HttpServer::run() {
    auto state = state_;
    asio::signal_set signals(state->io, SIGINT, SIGTERM);
    // Runs as an ordinary handler on an event loop thread, not in signal context, so it may close
    // sockets and take locks. stop() makes each io.run() return, which the joins below wait for.
    signals.async_wait([state](error_code, int) {
        error_code ignored;
        state->acceptor->close(ignored);
        state->io.stop();
    });
    accept_next(state);
    std::vector<std::thread> threads;
    // Counts from 1 because the calling thread runs the loop too: 2 I/O threads mean one extra
    // thread.
    for (int i = 1; i < state->limits.io_threads; ++i)
        threads.emplace_back([state] { state->io.run(); });
    state->io.run();
    for (auto& t : threads) t.join();
    // Only after the event loop threads have ended, so that none of them can post another job.
    state->workers.stop();
    state->workers.join();
}

}  // namespace pelliwig::backend
