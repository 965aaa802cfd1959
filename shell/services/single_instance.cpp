#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "core/data_dir.hpp"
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
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        // One time-out for the hand-over: each blocking step (connecting, each send, the
        // answer) gets what is left of it, so a hung instance costs a launch the time-out once.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        auto bound = [deadline, fd] {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;  // a zero time-out would mean none at all
            const timeval limit{static_cast<time_t>(left.count() / 1000000),
                                static_cast<suseconds_t>(left.count() % 1000000)};
            return setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0 &&
                   setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
        };
        // Bounded before connecting: a running instance that no longer accepts (hung, its queue
        // full) would otherwise keep this launch waiting for ever.
        bound();
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            const int error = errno;
            close(fd);
            // Not listening yet: look again. Anything else (a time-out) ends the hand-over.
            if (error == ENOENT || error == ECONNREFUSED) continue;
            return false;
        }
        std::size_t sent = 0;
        while (sent < frame.size() && bound()) {
            ssize_t n = send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        char ack = 0;
        const bool ok = sent == frame.size() && bound() && recv(fd, &ack, 1, 0) == 1;
        close(fd);
        return ok;
    }
    return false;
}

int second_launch(const std::string& socket_path, const Handoff& handoff,
                  const std::string& product_name, std::chrono::milliseconds timeout) {
    if (hand_over(socket_path, encode_handoff_frame(handoff), timeout)) return 0;
    std::fprintf(stderr, "%s is already running but did not answer.\n", product_name.c_str());
    return 1;
}

namespace {

// Hand-overs read at the same time; later ones wait in the listener's queue until one ends.
constexpr int kMaxServing = 4;
// A hand-over not whole by then is dropped.
constexpr guint kHandoverSeconds = 10;

// The running instance's socket, as it wrote it into the lock file. A launch that finds the lock
// taken may have come while that instance was still starting: it looks a few times.
std::string running_instance_socket(int lock_fd) {
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        char buf[sizeof(sockaddr_un::sun_path)];
        const ssize_t n = pread(lock_fd, buf, sizeof buf, 0);
        if (n > 0 && buf[n - 1] == '\n') return std::string(buf, static_cast<std::size_t>(n - 1));
    }
    return {};
}

class SingleInstance;

// One incoming hand-over, read as its bytes arrive without blocking the event loop.
struct Incoming {
    Incoming(SingleInstance* o, GSocketConnection* c)
        : owner(o), connection(G_SOCKET_CONNECTION(g_object_ref(c))) {}

    SingleInstance* owner;
    GObjectPtr<GSocketConnection> connection;
    GObjectPtr<GCancellable> cancel{g_cancellable_new()};
    guint deadline = 0;
    HandoffReader reader;
    char chunk[16 * 1024] = {};

    GInputStream* input() const {
        return g_io_stream_get_input_stream(G_IO_STREAM(connection.get()));
    }
    void read_more();
    static void on_read(GObject* source, GAsyncResult* result, gpointer p);
    static gboolean on_deadline(gpointer p);
};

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
        // The lock beside the page's storage decides, whatever the environment says about the
        // runtime folder: two instances on one storage would be two pages on one account.
        const char* runtime = g_get_user_runtime_dir();
        if (g_mkdir_with_parents(runtime, 0700) != 0) {
            return Error{std::string("cannot create ") + runtime + ": " + std::strerror(errno)};
        }
        socket_path_ = std::string(runtime) + "/" + id + "-siw";
        const std::string lock_path = open_lock(id, runtime);
        if (lock_fd_ < 0) {
            return Error{"cannot open " + lock_path + ": " + std::strerror(errno)};
        }
        if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) {
                return Error{"cannot lock " + lock_path + ": " + std::strerror(errno)};
            }
            // Another instance runs (a crashed one would have lost its lock): hand over, end.
            // One that could not write its socket's place (a full disk) listens where ours would.
            std::string running = running_instance_socket(lock_fd_);
            if (running.empty()) running = socket_path_;
            std::exit(second_launch(running, {current_dir(), process_args()},
                                    app.context().config.product_name));
        }
        // First instance. What a crashed instance left (its socket's place, the socket) is
        // stale: a launch coming now waits for the new line.
        const bool cleared = ftruncate(lock_fd_, 0) == 0;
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
        // Later launches find the socket here, whatever runtime folder they were given. A full
        // disk costs only that: the program still runs, and launches look in their own folder.
        const std::string line = socket_path_ + "\n";
        if (!cleared ||
            pwrite(lock_fd_, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size())) {
            g_warning("cannot write %s: %s", lock_path.c_str(), std::strerror(errno));
        }
        g_signal_connect(service_.get(), "incoming", G_CALLBACK(on_incoming), this);
        g_socket_service_start(service_.get());
        return Ok{};
    }

    // A hand-over ended (taken, refused or timed out): its place is free for the next.
    void ended(Incoming* in) {
        if (in->deadline) g_source_remove(in->deadline);
        delete in;
        if (--serving_ < kMaxServing) g_socket_service_start(service_.get());
    }

    void take(const Handoff& handoff) { callback_(*app_, handoff.args, handoff.cwd); }

  private:
    // The lock beside the page's storage; where that folder cannot be written, the runtime
    // folder's, so an unwritable storage folder still gives one instance rather than none.
    std::string open_lock(const std::string& id, const char* runtime) {
        const std::string data = page_data_dir();
        const std::string beside_data = data + "/" + id + "-sim";
        if (g_mkdir_with_parents(data.c_str(), 0700) == 0) {
            lock_fd_ = open(beside_data.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (lock_fd_ >= 0) return beside_data;
        }
        g_warning("cannot open %s: %s; locking in %s", beside_data.c_str(), std::strerror(errno),
                  runtime);
        const std::string in_runtime = std::string(runtime) + "/" + id + "-sim";
        lock_fd_ = open(in_runtime.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        return in_runtime;
    }

    static gboolean on_incoming(GSocketService* service, GSocketConnection* connection, GObject*,
                                gpointer p) {
        auto* self = static_cast<SingleInstance*>(p);
        // Only launches of the same user may hand over.
        g_autoptr(GCredentials) creds =
            g_socket_get_credentials(g_socket_connection_get_socket(connection), nullptr);
        if (!creds || g_credentials_get_unix_user(creds, nullptr) != getuid()) return TRUE;
        auto* in = new Incoming(self, connection);
        // A peer that says nothing, or too little, is dropped after the hand-over's time-out.
        in->deadline = g_timeout_add_seconds(kHandoverSeconds, Incoming::on_deadline, in);
        if (++self->serving_ >= kMaxServing) g_socket_service_stop(service);
        in->read_more();
        return TRUE;
    }

    SecondInstanceFn callback_;
    App* app_ = nullptr;
    int lock_fd_ = -1;  // held for the life of the process
    int serving_ = 0;
    std::string socket_path_;
    GObjectPtr<GSocketService> service_;
};

void Incoming::read_more() {
    g_input_stream_read_async(input(), chunk, sizeof chunk, G_PRIORITY_DEFAULT, cancel.get(),
                              on_read, this);
}

void Incoming::on_read(GObject* source, GAsyncResult* result, gpointer p) {
    auto* in = static_cast<Incoming*>(p);
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
    using State = HandoffReader::State;
    const State state = n > 0 ? in->reader.feed({in->chunk, static_cast<std::size_t>(n)})
                              : State::Refused;  // closed, failed or timed out
    if (state == State::Reading) {
        in->read_more();
        return;
    }
    SingleInstance* owner = in->owner;
    std::optional<Handoff> handoff;
    if (state == State::Done) {
        const char ack = 1;
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(in->connection.get()));
        g_output_stream_write_all(out, &ack, 1, nullptr, nullptr, nullptr);
        handoff = in->reader.handoff();
    }
    owner->ended(in);
    if (handoff) owner->take(*handoff);
}

gboolean Incoming::on_deadline(gpointer p) {
    auto* in = static_cast<Incoming*>(p);
    in->deadline = 0;
    g_cancellable_cancel(in->cancel.get());
    return G_SOURCE_REMOVE;
}

}  // namespace

std::unique_ptr<Service> single_instance(SecondInstanceFn fn) {
    return std::make_unique<SingleInstance>(std::move(fn));
}

}  // namespace shell
