// The server under strain: a database backend killed during a burst, and hundreds of idle or
// trickling connections. Loopback only, bounded in count and time; run alone (the killed
// backend restarts the whole database).
#include <atomic>
#include <set>
#include <thread>

#include "harness.h"

using namespace pelliwig::test;

namespace {

TEST(Fault, AKilledDatabaseBackendFailsItsRequestsAndLeavesTheServerIdle) {
    const char* admin = env_or_null("PELLIWIG_TEST_ADMIN_DB");
    if (!env_or_null("PELLIWIG_TEST_DB") || !admin)
        GTEST_SKIP() << "PELLIWIG_TEST_DB / PELLIWIG_TEST_ADMIN_DB not set";
    // Eight clients share four database connections, so some requests are likely to be waiting for
    // one when the backend dies.
    Server srv({{"DB_POOL", "4"}, {"HTTP_THREADS", "16"}});
    json s = srv.sign_in(fresh_email("fault"));
    std::string token = s["access_token"];

    std::atomic<int> unanswered{0};
    std::mutex seen_mutex;
    std::set<int> statuses;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i)
        clients.emplace_back([&] {
            // Each client stops after 400 requests or at the deadline, whichever comes first.
            for (int n = 0; n < 400 && std::chrono::steady_clock::now() < deadline; ++n) {
                auto r = srv.call("GET", "/rest/v1/settings?select=*", token);
                if (!r) {
                    ++unanswered;
                    continue;
                }
                // Locked after the call has returned, so that the clients' requests still overlap.
                std::lock_guard lock(seen_mutex);
                statuses.insert(r->status);
            }
        });
    // Gives the burst time to get going before the kill.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The filter picks a session of the server and not the admin's own. The signal works just
    // where the test runs on the database's machine with the right to signal its processes.
    auto pids = Db(admin).query(
        "select pid from pg_stat_activity where application_name = 'pelliwig-backend' "
        "and usename = 'authenticator' order by backend_start limit 1");
    bool killed = !pids.empty() && ::kill(std::stoi(pids[0][0]), SIGKILL) == 0;
    // The threads are joined before the skip below, because destroying a joinable std::thread ends
    // the whole process.
    for (auto& c : clients) c.join();
    if (!killed) GTEST_SKIP() << "cannot signal the database's processes here";

    EXPECT_EQ(unanswered, 0) << "every request got an answer";
    // A request caught by the kill may fail, but as a 503 that tells the client to try again, not
    // as some other error.
    for (int st : statuses) EXPECT_TRUE(st == 200 || st == 503) << st;

    // After the database's restart, fresh connections replace the dead ones.
    int last = 0;
    // Up to 150 tries, 100 ms apart, give the database at least 15 seconds to come back. No answer
    // counts as 0 and is tried again.
    for (int i = 0; i < 150 && last != 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto r = srv.call("GET", "/rest/v1/settings?select=*", token);
        last = r ? r->status : 0;
    }
    EXPECT_EQ(last, 200);

    // Measured with no requests running. Where a tick is 10 ms, a thread in a busy loop would use
    // about 100 in this second, far over the limit of 20.
    long before = srv.cpu_ticks();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(srv.cpu_ticks() - before, 20) << "no thread is left spinning";
    EXPECT_TRUE(srv.stop_within(10000)) << "SIGTERM still ends the server";
}

TEST(SlowClients, IdleAndTricklingConnectionsNeitherBlockOthersNorStay) {
    if (!env_or_null("PELLIWIG_TEST_DB")) GTEST_SKIP() << "PELLIWIG_TEST_DB not set";
    // With 8 threads for 256 connections, a server that tied a thread to each open connection
    // would have none left for the normal client.
    Server srv({{"REQUEST_TIMEOUT", "2"}, {"IDLE_TIMEOUT", "2"}, {"HTTP_THREADS", "8"}});
    json s = srv.sign_in(fresh_email("slow"));
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 256; ++i) {
        auto c = std::make_unique<RawConnection>(srv.port());
        ASSERT_TRUE(c->connected());
        // The odd connections start a request whose header block never gets its closing blank
        // line, so it stays incomplete.
        if (i % 2) c->send("GET /auth/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
        held.push_back(std::move(c));
    }
    // Half the connections sit idle, half trickle a header a byte at a time; others are served.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // The loop outlasts both 2 second limits while bytes keep coming every 250 ms, so a timer that
    // started afresh with each byte would keep the trickling connections open.
    while (std::chrono::steady_clock::now() < until) {
        auto r = srv.call("GET", "/rest/v1/settings?select=*", s["access_token"]);
        ASSERT_TRUE(r) << "a normal client is answered while 256 connections are held";
        EXPECT_EQ(r->status, 200);
        for (std::size_t i = 1; i < held.size(); i += 2) held[i]->send("x");
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    int open = 0;
    // Both kinds are checked, each with up to 2 more seconds to close.
    for (auto& c : held)
        if (!c->closed_within(2000)) ++open;
    EXPECT_EQ(open, 0) << "idle and trickling connections are closed after the request time";
}

}  // namespace
