// Requests a hostile local process sends: oversized or compressed bodies, floods of headers,
// spent tokens, NUL characters, odd addresses and empty rows. Each gets a clean refusal.
#include <future>
#include <set>
#include <thread>

#include "harness.h"
#include "peer.h"

using namespace pelliwig::test;
namespace be = pelliwig::backend;

namespace {

// One server process serves all tests of this suite, so state carries over from one test to the
// next. The tests keep apart by signing in with fresh addresses, not by a clean database.
class Hostile : public ::testing::Test {
  protected:
    // The server starts only with a database set, because the Server constructor builds a
    // std::string from that variable and a null pointer cannot become one. Without it server_
    // stays null.
    static void SetUpTestSuite() {
        if (env_or_null("PELLIWIG_TEST_DB")) server_ = new Server();
    }
    // Ends the process and removes its directory through the destructor. When nothing was started
    // this deletes a null pointer, which does nothing.
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // A skip in SetUp keeps the test body from running, so srv() can dereference server_ without a
    // check of its own.
    void SetUp() override {
        if (!server_)
            GTEST_SKIP() << "PELLIWIG_TEST_DB not set (run through scripts/suites/backend)";
    }
    Server& srv() { return *server_; }
    static Server* server_;
};
Server* Hostile::server_ = nullptr;

// Builds the raw text of a request up to the caller's last part. `more` has to bring the remaining
// headers and the blank line that ends them, and may go on with body bytes; nothing here closes
// the header block.
std::string post_head(const std::string& path, const std::string& token, const std::string& more) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + kKey +
           "\r\nAuthorization: Bearer " + token + "\r\nContent-Type: application/json\r\n" + more;
}

// An object of 20,000 keys: far wider than any table, and a large body.
json wide_object() {
    // Keys k0 to k19999 give about 278 kB once dumped. That is below the body limit, so the
    // refusals it meets elsewhere come from the number of keys and not from the size.
    json wide = json::object();
    for (int i = 0; i < 20000; ++i) wide["k" + std::to_string(i)] = i;
    return wide;
}

TEST_F(Hostile, BodiesAndHeadersBeyondTheLimitsAreRefusedAtOnce) {
    json s = srv().sign_in(fresh_email("limits"));
    std::string token = s["access_token"];
    std::string seen = "/rest/v1/rpc/seen";
    // A chunk starts with its size in hex: 100000 is 1,048,576, the same number as the 0x100000
    // spaces after it. With 256 repeats up to 256 MiB would go out, but sending stops at the
    // server's answer.
    std::string megabyte_chunk = "100000\r\n" + std::string(0x100000, ' ') + "\r\n";
    // The head goes out once, then the piece `times` times; 0 sends the head alone. The filler
    // headers are 13 bytes each, so 200,000 of them make 2.6 MB, and 256 pieces of 4,096 bytes
    // make the 1 MiB header.
    struct Case {
        const char* what;
        std::string head;
        std::string piece;
        std::size_t times;
        int status;
    } cases[] = {
        {"a gzip body (never inflated)",
         post_head(seen, token, "Content-Encoding: gzip\r\nContent-Length: 4\r\n\r\n{}{}"), "", 0,
         415},
        {"a chunked body past the limit",
         post_head(seen, token, "Transfer-Encoding: chunked\r\n\r\n"), megabyte_chunk, 256, 413},
        {"Content-Length 1e20",
         post_head(seen, token, "Content-Length: 100000000000000000000\r\n\r\n"), "", 0, 413},
        {"Content-Length -1", post_head(seen, token, "Content-Length: -1\r\n\r\n"), "", 0, 413},
        {"Content-Length past the limit", post_head(seen, token, "Content-Length: 2000000\r\n\r\n"),
         "", 0, 413},
        {"a flood of headers", "GET /auth/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n",
         "X-Filler: 1\r\n", 200000, 431},
        {"one header of 1 MiB", "GET /auth/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: ",
         std::string(4096, 'x'), 256, 431},
        {"a chunked body within the limit",
         post_head(seen, token, "Transfer-Encoding: chunked\r\n\r\n"), "2\r\n{}\r\n0\r\n\r\n", 1,
         204},
        {"not HTTP at all", "\x16\x03\x01\x02\x01\x01\xfc\x03\x03 / HTTP/1.1\r\n\r\n", "", 0, 400},
    };
    // Each case gets a connection of its own, since a refused request can leave part of its bytes
    // unread and they would be taken for the next one.
    for (auto& c : cases) {
        RawConnection conn(srv().port());
        ASSERT_TRUE(conn.connected());
        conn.send_repeated(c.head, c.piece, c.times);
        // status() gives 0 when no HTTP answer comes in time, so a connection dropped in silence
        // fails here as well. The one accepted case, 204, shows that chunked bodies as such are
        // allowed.
        EXPECT_EQ(conn.status(), c.status) << c.what;
    }
    auto r = srv().call("GET", "/auth/v1/health");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << "the server is still there";
}

// Every case once, with the status it must get.
TEST_F(Hostile, SpentTokensNulCharactersOddValuesAndEmptyRowsGetAClientError) {
    const char* admin = env_or_null("PELLIWIG_TEST_ADMIN_DB");
    if (!admin) GTEST_SKIP() << "PELLIWIG_TEST_ADMIN_DB not set";
    std::string email = fresh_email("spent");
    // Two sign-ins with one address make two sessions of the same user. The local sign-out below
    // ends the first, leaving one spent and one live token for the same data.
    json gone = srv().sign_in(email);
    json kept = srv().sign_in(email);
    auto out = srv().call("POST", "/auth/v1/logout?scope=local", gone["access_token"]);
    ASSERT_EQ(out->status, 204);
    std::string spent = gone["access_token"], live = kept["access_token"];
    std::string uid = kept["user"]["id"];
    ASSERT_EQ(srv()
                  .call("POST", "/rest/v1/settings", live,
                        json{{"user_id", uid}, {"streak_target", 5}}.dump())
                  ->status,
              201);
    // 1e400 lies beyond the largest double, about 1.8e308. The row must exist already, which the
    // 201 above ensures: an update that matches no row succeeds without storing anything.
    Db(admin).query("update pelliwig_app.settings set streak_target = 1e400 where user_id = $1",
                    {uid});
    std::string nul_endpoint =
        R"({"p_endpoint":"https://push.example/a\u0000b","p_p256dh":"k","p_auth":"a","p_device":"d"})";
    // An empty token makes call() send the public key as the bearer, which is what the code
    // request uses. The headers are laid over the defaults of call().
    struct Case {
        const char* what;
        std::string method, path, token, body;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"sign-out of the others with a signed-out session's token",
         "POST",
         "/auth/v1/logout?scope=others",
         spent,
         "",
         {},
         401},
        {"global sign-out with it", "POST", "/auth/v1/logout?scope=global", spent, "", {}, 401},
        {"the user with it", "GET", "/auth/v1/user", spent, "", {}, 401},
        {"data with it", "GET", "/rest/v1/settings?select=*", spent, "", {}, 401},
        {"a NUL in a procedure's text argument",
         "POST",
         "/rest/v1/rpc/save_push_subscription",
         live,
         nul_endpoint,
         {},
         400},
        {"a NUL in the code request's data",
         "POST",
         "/auth/v1/otp",
         "",
         R"({"email":")" + fresh_email("nul") + R"(","data":{"app":"a\u0000b"}})",
         {},
         400},
        {"a stored numeric beyond a double, as one object",
         "GET",
         "/rest/v1/settings?select=streak_target&user_id=eq." + uid,
         live,
         "",
         {{"Accept", "application/vnd.pgrst.object+json"}},
         200},
        {"an empty row", "POST", "/rest/v1/settings", live, "{}", {}, 400},
        {"empty rows merged",
         "POST",
         "/rest/v1/day_tallies",
         live,
         "[{},{}]",
         {{"Prefer", "resolution=merge-duplicates"}},
         400},
    };
    for (auto& c : cases) {
        auto r = srv().call(c.method, c.path, c.token, c.body, c.headers);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what << " -> " << r->body;
    }
    auto big = srv().call("GET", "/rest/v1/settings?select=streak_target&user_id=eq." + uid, live,
                          "", {{"Accept", "application/vnd.pgrst.object+json"}});
    // The name streak_target has 13 characters, and its closing quote and the colon make 15, so
    // the digits must follow at once: a bare number, neither quoted nor in exponent form. If both
    // texts were missing, npos + 15 wraps to 14 and differs from npos, so the check still fails.
    EXPECT_EQ(big->body.find("1000000000"), big->body.find("streak_target") + 15) << big->body;
    // The sign-outs with scope others and global were sent with the spent token; had either taken
    // effect, this live session would be gone.
    EXPECT_EQ(srv().call("GET", "/auth/v1/user", live)->status, 200)
        << "the spent token ended no other session";
    // Looked up as the owner, behind the API. The account is new, so a row here could only come
    // from the refused call, with its endpoint ended at the NUL.
    EXPECT_TRUE(
        Db(admin)
            .query("select 1 from pelliwig_app.push_subscriptions where user_id = $1", {uid})
            .empty())
        << "nothing cut short was stored";
}

// A token that pairs one user with another user's session, as an instance that shares the
// token secret could mint: no endpoint takes it, and the other user's session lives on.
TEST_F(Hostile, ASessionCountsOnlyForItsOwnUser) {
    json a = srv().sign_in(fresh_email("pair-a"));
    json b = srv().sign_in(fresh_email("pair-b"));
    // Takes the text between the first and the last dot of header.payload.signature. In
    // "aaa.bbbb.cc" the dots are at 3 and 8, so 4 characters from position 4 are decoded. The
    // signature is not checked.
    auto claims_of = [](const std::string& token) {
        auto dot = token.find('.');
        return json::parse(
            *be::base64url_decode(token.substr(dot + 1, token.rfind('.') - dot - 1)));
    };
    json claims = claims_of(a["access_token"]);
    // Only the session changes; all other claims remain those of the first user. Signed with the
    // server's own secret, the token has a valid signature, so a refusal can only be about the
    // pairing.
    claims["session_id"] = claims_of(b["access_token"])["session_id"];
    std::string paired = be::jwt_sign(claims, srv().secret());
    std::string a_id = a["user"]["id"];
    struct Case {
        const char* method;
        std::string path, body;
    } cases[] = {
        {"GET", "/rest/v1/settings?select=*", ""},
        {"POST", "/rest/v1/rpc/seen", "{}"},
        {"POST", "/rest/v1/settings", json{{"user_id", a_id}, {"sound", true}}.dump()},
        {"DELETE", "/rest/v1/memos?user_id=eq." + a_id, ""},
        {"GET", "/auth/v1/user", ""},
        {"POST", "/auth/v1/logout?scope=others", ""},
        {"POST", "/auth/v1/logout?scope=local", ""},
    };
    // The list covers reading, calling, writing and deleting data as well as the user and both
    // kinds of sign-out, because each of these paths has to refuse the pair.
    for (auto& c : cases) {
        auto r = srv().call(c.method, c.path, paired, c.body);
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->status, 401) << c.method << " " << c.path << " -> " << r->body;
    }
    // Both sessions still work with their own tokens: the refused sign-outs ended neither, and the
    // 401s were not due to a session that was already over.
    EXPECT_EQ(srv().call("GET", "/auth/v1/user", b["access_token"])->status, 200);
    EXPECT_EQ(srv().call("GET", "/rest/v1/settings?select=*", a["access_token"])->status, 200);
}

TEST_F(Hostile, AnAddressWithTheRootDotIsTheSameAccount) {
    std::string email = fresh_email("dot");
    json plain = srv().sign_in(email);
    int st = 0;
    srv().otp(email + ".", st);
    ASSERT_EQ(st, 200);
    // The mail is looked up under the plain address, and mail_to() matches the whole To line. Had
    // it gone to the dotted spelling, code_for() would find only the first, already used code and
    // the sign-in would fail.
    json dotted = srv().verify(email + ".", srv().code_for(email), st);
    ASSERT_EQ(st, 200) << "the code went to the one mailbox";
    EXPECT_EQ(dotted["user"]["id"], plain["user"]["id"]);
}

TEST_F(Hostile, ParallelRefreshesOfOneTokenShareOneSuccessor) {
    const char* admin = env_or_null("PELLIWIG_TEST_ADMIN_DB");
    if (!admin) GTEST_SKIP() << "PELLIWIG_TEST_ADMIN_DB not set";
    json s = srv().sign_in(fresh_email("fork"));
    std::vector<std::future<std::pair<int, std::string>>> refreshes;
    // std::launch::async gives each call its own thread, so the refreshes overlap; a deferred
    // launch would run them one by one inside get().
    for (int i = 0; i < 20; ++i)
        refreshes.push_back(std::async(std::launch::async, [&] {
            // Status and answer are local to each thread and only `s` is shared. Its key exists,
            // so operator[] looks it up and inserts nothing.
            int st = 0;
            json next = srv().refresh(s["refresh_token"], st);
            // value() throws when the answer is not a JSON object, for example when no response
            // came. The future holds the exception until get() raises it in the test's own thread.
            return std::make_pair(st, next.value("refresh_token", std::string()));
        }));
    // Equal tokens collapse in the set, so a size of 1 means all twenty answers carried the same
    // one. An answer without a token adds an empty string and shows up as a second entry.
    std::set<std::string> tokens;
    for (auto& f : refreshes) {
        auto [st, token] = f.get();
        EXPECT_EQ(st, 200);
        tokens.insert(token);
    }
    EXPECT_EQ(tokens.size(), 1u) << "every refresh got the one successor";
    // The answers alone could hide extra rows, so the table is counted too. The fresh address has
    // a single session, and of its tokens just the successor may be unrevoked. The count arrives
    // as text.
    auto live = Db(admin).query(
        "select count(*) from auth.refresh_tokens t join auth.sessions s on s.id = t.session_id "
        "where s.user_id = $1 and not t.revoked",
        {s["user"]["id"].get<std::string>()});
    EXPECT_EQ(live.at(0).at(0), "1");
}

// A row can hold no more keys than its table has columns: a wider one is refused while it is
// read, before it is built. Rows are not limited in number, nor objects inside a column.
TEST_F(Hostile, RowsWiderThanTheTableAreRefusedWhileReadAndManyRowsAreNot) {
    json s = srv().sign_in(fresh_email("wide"));
    std::string token = s["access_token"], uid = s["user"]["id"];
    json wide = wide_object();
    json many = json::array();
    // The running number ends each day, as in 2026-10-0, 2026-11-1 and 2026-11-7999, so no two
    // rows share a day and merging cannot fold them together.
    for (int i = 0; i < 8000; ++i)
        many.push_back({{"user_id", uid},
                        {"day", "2026-" + std::to_string(10 + i % 2) + "-" + std::to_string(i)},
                        {"wuggle", "water"},
                        {"done", i},
                        {"skipped", 0}});
    // One key more than the table has columns, the smallest row that must be refused. The first
    // eight are real columns, so it is the count that tips it.
    json nine = {{"user_id", uid}, {"work", 1},    {"wuggles", 1},  {"streak_target", 1},
                 {"sound", true},  {"hats", true}, {"timezone", 1}, {"updated_at", "2026-12-18"},
                 {"extra", 1}};
    // Compared word for word with the details of the answer. This tells the width refusal from
    // other 400s, and it must change along with the server's wording.
    const std::string too_wide = "a row holds more keys than the table has columns";
    // Empty details mean that only the status is checked, as for the two cases that are accepted.
    struct Case {
        const char* what;
        std::string path, body;
        int status;
        std::string details;
    } cases[] = {
        {"an object of 20,000 keys", "/rest/v1/settings", wide.dump(), 400, too_wide},
        {"a list whose second row has 20,000 keys", "/rest/v1/settings",
         json::array({{{"user_id", uid}}, wide}).dump(), 400, too_wide},
        {"a row of nine keys for eight columns", "/rest/v1/settings", nine.dump(), 400, too_wide},
        {"8,000 rows", "/rest/v1/day_tallies", many.dump(), 201, ""},
        {"an object of 20,000 keys inside a column", "/rest/v1/settings",
         json{{"user_id", uid}, {"work", wide}}.dump(), 201, ""},
    };
    for (auto& c : cases) {
        auto r =
            srv().call("POST", c.path, token, c.body, {{"Prefer", "resolution=merge-duplicates"}});
        ASSERT_TRUE(r) << c.what;
        // The body is cut to 300 characters so that a failure with a large answer stays readable.
        EXPECT_EQ(r->status, c.status) << c.what << " -> " << r->body.substr(0, 300);
        if (!c.details.empty()) {
            EXPECT_EQ(json::parse(r->body, nullptr, false).value("details", ""), c.details)
                << c.what;
        }
    }
}

// Memory a run of large bodies took comes back once it is over, whatever thread served them.
TEST(Memory, ComesBackAfterARunOfLargeBodies) {
    if (!env_or_null("PELLIWIG_TEST_DB")) GTEST_SKIP() << "PELLIWIG_TEST_DB not set";
    // A server of its own, so the figures hold no memory left over from other tests.
    Server srv;
    // Finds the VmRSS line, which Linux gives in kB. stol skips the blanks after the colon and
    // stops before the unit, so 51200 kB becomes 50 MiB, rounded down.
    auto rss_mib = [&srv] {
        std::ifstream in("/proc/" + std::to_string(srv.pid()) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) / 1024;
        // The long literal matches the type of the other return; a plain 0 would give the lambda
        // two different return types and not compile.
        return 0L;
    };
    json s = srv.sign_in(fresh_email("memory"));
    std::string token = s["access_token"], uid = s["user"]["id"];
    json wide = wide_object();
    json tallies = json::array();
    for (int i = 0; i < 8000; ++i)
        tallies.push_back({{"user_id", uid},
                           {"day", std::to_string(i)},
                           {"wuggle", "water"},
                           {"done", i},
                           {"skipped", 0}});
    const std::string bodies[][2] = {
        {"/auth/v1/otp", json{{"email", "wide@example.com"}, {"data", wide}}.dump()},
        {"/auth/v1/otp",
         json{{"email", "long@example.com"}, {"data", {{"x", std::string(1000000, 'x')}}}}.dump()},
        {"/rest/v1/rpc/seen", wide.dump()},
        {"/rest/v1/day_tallies", tallies.dump()},
    };
    // Taken after the sign-in, so memory needed for a first request is already counted. The large
    // bodies built above belong to the test process, not to the server.
    long before = rss_mib();
    std::vector<std::thread> clients;
    // Eight clients, as many as the harness gives the server HTTP threads, send eight requests
    // each. Client 1 goes through bodies 1, 2, 3, 0 and around again, so different bodies are in
    // work side by side and each is sent 16 times.
    for (int c = 0; c < 8; ++c)
        clients.emplace_back([&, c] {
            for (int i = 0; i < 8; ++i) {
                const auto& [path, body] = bodies[(c + i) % 4];
                // The answer is dropped on purpose, since this test measures only the memory the
                // requests leave behind.
                srv.call("POST", path, token, body, {{"Prefer", "resolution=merge-duplicates"}});
            }
        });
    for (auto& t : clients) t.join();
    long after = rss_mib();
    // Gives the server up to 5 seconds (50 waits of 100 ms) to hand memory back, and stops early
    // once the growth is below 40 MiB. From 30 before, 75 keeps waiting and 69 ends it.
    for (int i = 0; i < 50 && after - before >= 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        after = rss_mib();
    }
    EXPECT_LT(after - before, 40) << "MiB resident: " << before << " before, " << after << " after";
}

// One deadline for the whole request from its first byte: neither the body's start nor a
// 100-continue gives a slow client more time.
TEST(Deadline, ASlowRequestIsCutAtTheRequestTimeFromItsFirstByte) {
    if (!env_or_null("PELLIWIG_TEST_DB")) GTEST_SKIP() << "PELLIWIG_TEST_DB not set";
    // Server puts PELLIWIG_BACKEND_ before the name, so the process sees a request time of 3
    // seconds.
    Server srv(std::map<std::string, std::string>{{"REQUEST_TIMEOUT", "3"}});
    struct Case {
        const char* what;
        std::string expect;
        // Stays 0 when the client gave up early or the server did not close, and the lower bound
        // below then fails. Each thread writes its own case, and the values are read after the
        // joins.
        double cut_after = 0;
    } cases[] = {
        {"header, then body, both slowly", ""},
        {"header slowly, a 100-continue, then the body slowly", "Expect: 100-continue\r\n"},
    };
    auto slowly = [&srv](Case& c) {
        RawConnection conn(srv.port());
        if (!conn.connected()) return;
        auto start = std::chrono::steady_clock::now();
        auto elapsed = [&] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        auto tick = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
        // The header value is left open, and one more byte every 100 ms keeps the connection busy
        // until 2.4 s, shortly before the deadline.
        conn.send("POST /rest/v1/rpc/seen HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
        while (elapsed() < 2.4 && conn.send("x")) tick();
        // Ends the slow header and announces 100 bytes. From 2.4 s to 10 s at most about 76 can
        // follow, so the request cannot complete and only the deadline ends it.
        if (!conn.send("\r\n" + c.expect + "Content-Length: 100\r\n\r\n")) return;
        // The interim answer has to be read here, because send() refuses as soon as something
        // waits to be read and the slow body would stop at once.
        if (!c.expect.empty() && conn.status(2000) != 100) return;
        while (elapsed() < 10 && conn.send("x")) tick();
        if (conn.closed_within(1000)) c.cut_after = elapsed();
    };
    std::vector<std::thread> clients;
    // std::ref hands the thread the case itself, so cut_after lands in the array. Both clients run
    // at once, which takes the time of one.
    for (auto& c : cases) clients.emplace_back(slowly, std::ref(c));
    for (auto& t : clients) t.join();
    for (auto& c : cases) {
        // The cut is due at about 3 s. A deadline that began anew with the body, at 2.4 s, would
        // fall at 5.4 s, outside the upper bound.
        EXPECT_GT(c.cut_after, 2.5) << c.what << ": not cut at all, or before its time";
        EXPECT_LT(c.cut_after, 4.3) << c.what << ": the deadline started again";
    }
}

TEST(Connections, AnotherLocalUsersFloodLeavesOthersServedAndSilentConnectionsGoSoon) {
    if (!env_or_null("PELLIWIG_TEST_DB")) GTEST_SKIP() << "PELLIWIG_TEST_DB not set";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to flood as another user";
    Server srv(std::map<std::string, std::string>{{"MAX_CONNECTIONS_PER_CLIENT", "20"}});
    // Another local user holds more connections than a client may, each with a request begun.
    int ready[2];
    // The pipe tells the parent when the flood is in place; without it the health requests could
    // run before the connections are held.
    ASSERT_EQ(::pipe(ready), 0);
    // Chosen before the fork, so that the child runs under it and the parent can look for the same
    // number in the log.
    uid_t uid = unused_uid();
    pid_t flooder = ::fork();
    if (flooder == 0) {
        ::close(ready[0]);
        // Groups and group id go first, because a process that has given up root may no longer
        // change them. The child leaves through _exit, so it does not run the Server destructor,
        // which would stop the parent's server.
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) _exit(1);
        std::vector<std::unique_ptr<RawConnection>> held;
        // Thirty connections against a cap of 20. The vector keeps them open, and the missing
        // blank line leaves each request unfinished.
        for (int i = 0; i < 30; ++i) {
            held.push_back(std::make_unique<RawConnection>(srv.port()));
            held.back()->send("GET /auth/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        }
        if (::write(ready[1], "x", 1) != 1) _exit(1);
        ::pause();
        _exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    // Blocks until the child's byte arrives. If the child ends early, read gives 0, since the
    // parent has closed its own write end, and the test fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    int served = 0;
    // Asked while the flooder is still alive and holding its connections; it is killed only
    // afterwards. These requests come from another user id, so they count as another client.
    for (int i = 0; i < 10; ++i)
        if (auto r = srv.call("GET", "/auth/v1/health"); r && r->status == 200) ++served;
    ::kill(flooder, SIGKILL);
    ::waitpid(flooder, nullptr, 0);
    EXPECT_EQ(served, 10);
    EXPECT_NE(srv.log().find("too many connections from uid:" + std::to_string(uid)),
              std::string::npos)
        << "the flooder met its own cap: " << srv.log();

    // A connection that never sends a request goes long before a slow request would.
    RawConnection silent(srv.port());
    ASSERT_TRUE(silent.connected());
    // Nothing was sent on this connection, so there is no request whose deadline could end it.
    EXPECT_TRUE(silent.closed_within(4000));
}

// Calls the key function directly on a socket pair made here, so it needs neither a database nor a
// running server.
TEST(ClientKey, ALoopbackPeerIsKeyedByTheUserOwningItsSocket) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one, which getsockname then writes back into `a` for the
    // connect below.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(listener, 1);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    sockaddr_in peer{};
    len = sizeof peer;
    // Fills `peer` with the client's end, whose port the kernel chose at connect. The connect
    // could finish before this call because the listen queue took it.
    int served = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &len);
    // The client's address and port come first, then the serving side's. Both ends stay open until
    // the checks are done, as the user is found through the socket.
    be::Peer p{"127.0.0.1", ntohs(peer.sin_port), "127.0.0.1", ntohs(a.sin_port)};
    EXPECT_EQ(be::client_key_of(p), "uid:" + std::to_string(::getuid()));
    // The form in which an IPv6 socket reports an IPv4 peer; it must lead to the same key as the
    // plain one.
    p.address = "::ffff:127.0.0.1";
    p.local_address = "::ffff:127.0.0.1";
    EXPECT_EQ(be::client_key_of(p), "uid:" + std::to_string(::getuid())) << "a v4-mapped peer";
    // Only the peer's address changes. A peer that is not on loopback is keyed by its address,
    // even though the ports still match the open sockets.
    p.address = "192.0.2.7";
    EXPECT_EQ(be::client_key_of(p), "address:192.0.2.7");
    ::close(served);
    ::close(client);
    ::close(listener);
}

}  // namespace
