#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "core/glib_ptr.hpp"
#include "core/handoff.hpp"
#include "services/services.hpp"

namespace shell {

std::vector<std::string> process_args() {
    // The raw command line, byte for byte (arguments need not be valid UTF-8).
    std::vector<std::string> args;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    return args;
}

namespace {

std::string current_dir() {
    g_autofree gchar* cwd = g_get_current_dir();
    return cwd ? cwd : "";
}

}  // namespace

bool hand_over(const std::string& socket_path, const std::string& frame,
               std::chrono::milliseconds timeout) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const auto usecs = std::chrono::duration_cast<std::chrono::microseconds>(timeout - secs);
    const timeval limit{static_cast<time_t>(secs.count()), static_cast<suseconds_t>(usecs.count())};
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        // Set before connecting: a running instance that no longer accepts (hung, its queue
        // full) would otherwise keep this launch waiting for ever.
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            const int error = errno;
            close(fd);
            // Not listening yet: look again. Anything else (a time-out) ends the hand-over.
            if (error == ENOENT || error == ECONNREFUSED) continue;
            return false;
        }
        std::size_t sent = 0;
        while (sent < frame.size()) {
            ssize_t n = send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        char ack = 0;
        const bool ok = sent == frame.size() && recv(fd, &ack, 1, 0) == 1;
        close(fd);
        return ok;
    }
    return false;
}

namespace {

// One incoming hand-over, read without blocking the event loop.
struct Incoming {
    App* app;
    SecondInstanceFn* callback;
    GObjectPtr<GSocketConnection> connection;
    unsigned char header[8];
    std::string payload;
};

void on_payload(GObject* source, GAsyncResult* result, gpointer p) {
    std::unique_ptr<Incoming> in(static_cast<Incoming*>(p));
    gsize read = 0;
    if (!g_input_stream_read_all_finish(G_INPUT_STREAM(source), result, &read, nullptr) ||
        read != in->payload.size()) {
        return;
    }
    auto handoff = decode_handoff_payload(in->payload);
    if (!handoff) return;
    const char ack = 1;
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(in->connection.get()));
    g_output_stream_write_all(out, &ack, 1, nullptr, nullptr, nullptr);
    (*in->callback)(*in->app, handoff->args, handoff->cwd);
}

void on_header(GObject* source, GAsyncResult* result, gpointer p) {
    std::unique_ptr<Incoming> in(static_cast<Incoming*>(p));
    gsize read = 0;
    if (!g_input_stream_read_all_finish(G_INPUT_STREAM(source), result, &read, nullptr) ||
        read != sizeof in->header) {
        return;
    }
    auto len = decode_handoff_header(in->header);
    if (!len) return;  // not our message: dropped
    in->payload.resize(*len);
    Incoming* raw = in.release();
    g_input_stream_read_all_async(G_INPUT_STREAM(source), raw->payload.data(), *len,
                                  G_PRIORITY_DEFAULT, nullptr, on_payload, raw);
}

class SingleInstance final : public Service {
  public:
    explicit SingleInstance(SecondInstanceFn fn) : callback_(std::move(fn)) {}
    ~SingleInstance() override {
        if (service_) g_socket_service_stop(service_.get());
    }
    std::string name() const override { return "single-instance"; }

    Outcome start(App& app) override {
        app_ = &app;
        const std::string id = app.context().config.identifier;
        const char* runtime = g_get_user_runtime_dir();
        if (g_mkdir_with_parents(runtime, 0700) != 0) {
            return Error{std::string("cannot create ") + runtime + ": " + std::strerror(errno)};
        }
        const std::string lock_path = std::string(runtime) + "/" + id + "-sim";
        socket_path_ = std::string(runtime) + "/" + id + "-siw";

        lock_fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock_fd_ < 0) {
            return Error{"cannot open " + lock_path + ": " + std::strerror(errno)};
        }
        if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) {
                return Error{"cannot lock " + lock_path + ": " + std::strerror(errno)};
            }
            // Another instance runs (a crashed one would have lost its lock): hand over, end.
            hand_over(socket_path_, encode_handoff_frame({current_dir(), process_args()}));
            std::exit(0);
        }
        // First instance. A socket file left by a crashed instance is stale: replace it.
        unlink(socket_path_.c_str());
        service_.reset(g_socket_service_new());
        g_autoptr(GSocketAddress) address = g_unix_socket_address_new(socket_path_.c_str());
        g_autoptr(GError) error = nullptr;
        if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_.get()), address,
                                           G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr,
                                           nullptr, &error)) {
            return Error{"cannot listen on " + socket_path_ + ": " + error->message};
        }
        chmod(socket_path_.c_str(), 0600);
        g_signal_connect(service_.get(), "incoming", G_CALLBACK(on_incoming), this);
        g_socket_service_start(service_.get());
        return Ok{};
    }

  private:
    static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                                gpointer p) {
        auto* self = static_cast<SingleInstance*>(p);
        // Only launches of the same user may hand over.
        g_autoptr(GCredentials) creds =
            g_socket_get_credentials(g_socket_connection_get_socket(connection), nullptr);
        if (!creds || g_credentials_get_unix_user(creds, nullptr) != getuid()) return TRUE;
        // A peer that connects and then says nothing is dropped after the hand-over's time-out.
        g_socket_set_timeout(g_socket_connection_get_socket(connection), 10);
        auto* in = new Incoming{
            self->app_,
            &self->callback_,
            GObjectPtr<GSocketConnection>(G_SOCKET_CONNECTION(g_object_ref(connection))),
            {},
            {}};
        g_input_stream_read_all_async(g_io_stream_get_input_stream(G_IO_STREAM(connection)),
                                      in->header, sizeof in->header, G_PRIORITY_DEFAULT, nullptr,
                                      on_header, in);
        return TRUE;
    }

    SecondInstanceFn callback_;
    App* app_ = nullptr;
    int lock_fd_ = -1;  // held for the life of the process
    std::string socket_path_;
    GObjectPtr<GSocketService> service_;
};

}  // namespace

std::unique_ptr<Service> single_instance(SecondInstanceFn fn) {
    return std::make_unique<SingleInstance>(std::move(fn));
}

}  // namespace shell
