// The later launch's side of the hand-over to the running instance.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/handoff.hpp"
#include "services/services.hpp"

namespace {

// A listening Unix socket in a private directory; `backlog` connections wait unaccepted.
struct Listener {
    std::string dir, path;
    int fd = -1;
    // Binds and listens before returning, so a client can connect even if no thread has called
    // accept yet: the system queues the connection.
    explicit Listener(int backlog) {
        char tmpl[] = "/tmp/pelliwig-handoff-XXXXXX";
        dir = mkdtemp(tmpl);
        path = dir + "/app-siw";
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The path is 36 characters long, well within sun_path.
        std::strcpy(addr.sun_path, path.c_str());
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(fd, backlog), 0);
    }
    // Order matters for the last two: rmdir fails while the socket file is still in the directory.
    ~Listener() {
        close(fd);
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
};

// Measured on the steady clock, so a change of the system time during a test cannot distort the
// result.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(HandOver, DeliversTheFrameAndWaitsForTheAnswer) {
    Listener l(4);
    const std::string frame = shell::encode_handoff_frame({"/home/me", {"pelliwig", "--x"}});
    std::string got;
    // Plays the running instance: it takes the whole frame first and only then sends the one-byte
    // answer that hand_over waits for.
    std::thread instance([&] {
        int c = accept(l.fd, nullptr, nullptr);
        char buf[256];
        while (got.size() < frame.size()) {
            ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        const char ack = 1;
        (void)!write(c, &ack, 1);
        close(c);
    });
    EXPECT_TRUE(shell::hand_over(l.path, frame, std::chrono::milliseconds(2000)));
    // The thread appends to the string compared next, so it must have ended before the comparison.
    instance.join();
    EXPECT_EQ(got, frame);
}

TEST(HandOver, GivesUpInsteadOfHangingOnAnInstanceThatDoesNotAnswer) {
    const auto limit = std::chrono::milliseconds(200);
    const std::string frame = shell::encode_handoff_frame({"/", {"pelliwig"}});
    {
        // Nobody listening: 40 looks, 25 ms apart.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(shell::hand_over("/tmp/pelliwig-handoff-none/app-siw", frame, limit));
        // The lower bound proves that the search really is repeated; a single failed look would
        // return at once.
        EXPECT_GT(seconds_since(start), 0.9);
    }
    {
        // Accepted by the system but never answered.
        Listener l(4);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(shell::hand_over(l.path, frame, limit));
        EXPECT_LT(seconds_since(start), 5.0);
    }
    {
        // Accepted, never read, and more than the socket holds: the sending and the answer
        // share one time-out rather than having one each.
        Listener l(4);
        // 4 MiB of argument stays below the 6 MiB that the header check accepts, so the size alone
        // is no reason for refusal.
        const std::string large = shell::encode_handoff_frame({"/", {std::string(4 << 20, 'x')}});
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(shell::hand_over(l.path, large, std::chrono::milliseconds(1000)));
        // Two separate time-outs of 1000 ms would add up to 2 s, so a bound of 1.8 s tells a
        // shared one from one each.
        EXPECT_LT(seconds_since(start), 1.8);
    }
    {
        // A hung instance whose queue is full: the connection itself times out.
        Listener l(0);
        // Fills the only place that a backlog of 0 leaves on Linux. It has to stay open until
        // hand_over has returned, or the queue might no longer be full.
        int waiting = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, l.path.c_str());
        ASSERT_EQ(connect(waiting, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(shell::hand_over(l.path, frame, limit));
        EXPECT_LT(seconds_since(start), 5.0);
        close(waiting);
    }
}

TEST(SecondLaunch, EndsWithZeroOnceTakenAndSaysSoWhenTheRunningInstanceDoesNotAnswer) {
    const shell::Handoff handoff{"/home/me", {"pelliwig"}};
    const auto limit = std::chrono::milliseconds(300);
    {
        Listener l(4);
        std::thread instance([&] {
            int c = accept(l.fd, nullptr, nullptr);
            // The frame is only 26 bytes here, an 8-byte header and 18 bytes of payload, so a
            // single read stands in for the loop used above.
            char buf[256];
            (void)!read(c, buf, sizeof buf);
            const char ack = 1;
            (void)!write(c, &ack, 1);
            close(c);
        });
        // Capturing has to begin before the call, as the message goes to stderr; a successful
        // hand-over must print nothing.
        testing::internal::CaptureStderr();
        const int code = shell::second_launch(l.path, handoff, "Pelliwig", limit);
        const std::string said = testing::internal::GetCapturedStderr();
        instance.join();
        EXPECT_EQ(code, 0);
        EXPECT_EQ(said, "");
    }
    {
        // Hung: accepted by the system, never read.
        Listener l(4);
        testing::internal::CaptureStderr();
        const int code = shell::second_launch(l.path, handoff, "Pelliwig", limit);
        // A launch that could not hand over ends with 1, so a script can tell it from one that was
        // taken. The name in the message is the one passed in.
        EXPECT_EQ(code, 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Pelliwig is already running but did not answer.\n");
    }
}
