// The auth and data API against a real PostgreSQL: codes, sessions, isolation, hostile input.
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "harness.h"
#include "refusal_pace.h"

using namespace pelliwig::test;
namespace be = pelliwig::backend;

namespace {

// The tables read by `everything` and looped over by the access tests. A table that is not listed
// here is left out of their before-and-after comparisons.
const char* kTables[] = {"settings", "memos", "day_tallies", "day_summary", "streaks"};

// Fixture for the whole suite. The tests share one server and one database, and keep apart by
// signing in under fresh addresses instead of clearing tables. A test that needs other settings
// starts a Server of its own beside the shared one.
class Api : public ::testing::Test {
  protected:
    // Runs once before the first test. Without a test database server_ stays null and SetUp skips
    // each test, so srv() may be used only in code that runs after SetUp.
    static void SetUpTestSuite() {
        if (env_or_null("PELLIWIG_TEST_DB")) server_ = new Server();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!server_)
            GTEST_SKIP() << "PELLIWIG_TEST_DB not set (run through scripts/suites/backend)";
    }
    Server& srv() { return *server_; }

    struct User {
        std::string id, access, refresh, email;
    };
    // Signs in under a new address and keeps what later calls need. The conversion from JSON to
    // string throws when a field is missing or is no string, so a broken session stops the test
    // here instead of failing later in a less obvious place.
    User user(const std::string& tag) {
        std::string email = fresh_email(tag);
        json s = srv().sign_in(email);
        return {s["user"]["id"], s["access_token"], s["refresh_token"], email};
    }
    // Every row a user can see in the five tables, as one text.
    std::string everything(const User& u) {
        // The reads carry no user filter on purpose: what comes back is whatever the server lets
        // this user see, so a foreign row would show up in the text.
        std::string all;
        for (auto t : kTables) {
            auto r = srv().call("GET", std::string("/rest/v1/") + t + "?select=*", u.access);
            EXPECT_EQ(r->status, 200) << t << r->body;
            auto rows = json::parse(r->body);
            // The change time is left out, so two snapshots compare equal when the other columns
            // do.
            for (auto& row : rows) row.erase("updated_at");
            all += std::string(t) + ":" + rows.dump() + "\n";
        }
        return all;
    }
    // Gives the user one row in each table and two memos. It posts with merge-duplicates, so rows
    // already there under the same keys are updated instead of causing a conflict.
    void fill(const User& u) {
        auto post = [&](const std::string& table, json body) {
            auto r = srv().call("POST", "/rest/v1/" + table, u.access, body.dump(),
                                {{"Prefer", "resolution=merge-duplicates"}});
            // A failed ASSERT returns from the enclosing function, which is this lambda and not
            // the test. The posts after it still run.
            ASSERT_EQ(r->status, 201) << table << r->body;
        };
        post("settings", {{"user_id", u.id},
                          {"work", {{"on", true}, {"start", "09:00"}}},
                          {"sound", true},
                          {"streak_target", 5}});
        post(
            "memos",
            json::array({{{"user_id", u.id}, {"id", "m1"}, {"text", "tea"}, {"mode", "once"}},
                         {{"user_id", u.id}, {"id", "m2"}, {"text", "walk"}, {"mode", "weekly"}}}));
        post("day_tallies", {{"user_id", u.id},
                             {"day", "2026-01-05"},
                             {"wuggle", "water"},
                             {"done", 3},
                             {"skipped", 1}});
        post("day_summary",
             {{"user_id", u.id}, {"day", "2026-01-05"}, {"target_hit", true}, {"best_streak", 4}});
        post("streaks",
             {{"user_id", u.id}, {"current", 2}, {"best", 4}, {"current_day", "2026-01-05"}});
    }

    static Server* server_;
};
Server* Api::server_ = nullptr;

TEST_F(Api, SignUpAnswersTheSessionShapeTheClientExpects) {
    std::string email = fresh_email("Shape");
    int st = 0;
    // Sends the address with blanks round it and a capital in the tag, so the server has to tidy
    // it before it stores or mails anything.
    json r = srv().otp("  " + email + " ", st);
    ASSERT_EQ(st, 200);
    EXPECT_TRUE(r.is_object());
    std::string lower = email;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    std::string code = srv().code_for(lower);
    ASSERT_EQ(code.size(), 6u) << "mail goes to the trimmed lower-case address";
    // The original spelling is used here, so checking a code has to normalise the address in the
    // same way as asking for one.
    json s = srv().verify(email, code, st);
    ASSERT_EQ(st, 200) << s.dump();
    EXPECT_TRUE(s["access_token"].is_string());
    EXPECT_EQ(s["token_type"], "bearer");
    EXPECT_TRUE(s["expires_in"].is_number_integer());
    // A lower bound and not an exact figure, so that the token lifetime can be configured without
    // breaking the test.
    EXPECT_GT(s["expires_in"].get<int>(), 120);
    EXPECT_TRUE(s["expires_at"].is_number_integer());
    EXPECT_TRUE(s["refresh_token"].is_string());
    EXPECT_TRUE(be::is_uuid(s["user"]["id"]));
    EXPECT_EQ(s["user"]["email"], lower);
    EXPECT_EQ(s["user"]["user_metadata"]["app"], "pelliwig_app");
    EXPECT_EQ(s["user"]["aud"], "authenticated");

    // Shows that the token is usable and names the same account, not merely that it has the right
    // shape.
    auto me = srv().call("GET", "/auth/v1/user", s["access_token"]);
    ASSERT_EQ(me->status, 200);
    EXPECT_EQ(json::parse(me->body)["id"], s["user"]["id"]);
    // A second sign-in finds the same account.
    EXPECT_EQ(srv().sign_in(email)["user"]["id"], s["user"]["id"]);
}

TEST_F(Api, CodesAreSixDigitsStoredOnlyAsHashes) {
    std::string email = fresh_email("hash");
    int st = 0;
    srv().otp(email, st);
    std::string code = srv().code_for(email);
    ASSERT_TRUE(std::regex_match(code, std::regex("[0-9]{6}")));
    Db db(std::getenv("PELLIWIG_TEST_DB"));
    auto rows = db.query("select code_hash from auth.one_time_codes where email = $1", {email});
    // One request must leave exactly one stored code for the address.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].find(code), std::string::npos);
    // 64 characters is a 256-bit digest in hex: 32 bytes at two digits each.
    EXPECT_EQ(rows[0][0].size(), 64u);
}

TEST_F(Api, OutboxIsPrivate) {
    std::string email = fresh_email("private");
    int st = 0;
    // Requests a code first, so that the outbox holds at least one mail for the loop below to
    // check.
    srv().otp(email, st);
    struct stat dir {
    }, file{};
    ASSERT_EQ(::stat(srv().outbox().c_str(), &dir), 0);
    // The mask drops the file type bits and leaves the permissions. Mails hold live sign-in codes,
    // so the directory must be open to its owner alone, and so must each file in it.
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
    for (auto& e : std::filesystem::directory_iterator(srv().outbox())) {
        ASSERT_EQ(::stat(e.path().c_str(), &file), 0);
        EXPECT_EQ(file.st_mode & 0777, 0600u) << e.path();
    }
}

// A one-connection SMTP peer that records what it is sent.
std::string fake_smtp_session(int listener) {
    // Blocks until the server connects, which is why the caller runs this function on another
    // thread.
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return "";
    auto say = [&](const std::string& s) { return ::write(fd, s.data(), s.size()) > 0; };
    std::string buf, seen;
    bool data = false;
    // In SMTP the server speaks first; the client waits for this greeting before it sends a
    // command.
    say("220 fake ESMTP\r\n");
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        // TCP keeps no line boundaries, so one read may bring half a line or several. The text
        // collects in `buf` and is taken out one whole line at a time; a rest without its line end
        // waits for the next read.
        buf.append(chunk, static_cast<std::size_t>(n));
        std::size_t eol;
        while ((eol = buf.find("\r\n")) != std::string::npos) {
            std::string line = buf.substr(0, eol);
            buf.erase(0, eol + 2);
            // Commands and message text are recorded alike, with a plain newline in place of CRLF,
            // so the caller can search the whole session as one string.
            seen += line + "\n";
            // While the message is coming in, a line is content and not a command. Without this
            // state a mail line reading "QUIT" would end the session. A dot alone on its line ends
            // the message.
            if (data) {
                if (line == ".") {
                    data = false;
                    say("250 queued\r\n");
                }
            } else if (line.rfind("EHLO", 0) == 0) {
                // A single line with no extensions listed, so the client has only plain SMTP to
                // work with.
                say("250 fake\r\n");
            } else if (line == "DATA") {
                data = true;
                say("354 go on\r\n");
            } else if (line == "QUIT") {
                say("221 bye\r\n");
                ::close(fd);
                // QUIT ends the session in the normal way. If the client just closes the
                // connection, the read loop breaks and what was seen so far is still returned.
                return seen;
            } else {
                say("250 ok\r\n");
            }
        }
    }
    ::close(fd);
    return seen;
}

TEST_F(Api, MailGoesToTheSmtpRelayWhenOneIsSet) {
    // The address has no port set, and binding to port 0 makes the system pick a free one.
    // getsockname then reads back which it was, for use in SMTP_URL.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    ::listen(listener, 1);
    // Starts after listen, so a connection is queued even if the thread has not reached accept
    // yet. It needs its own thread because the code request below may wait for the relay's
    // replies.
    auto session = std::async(std::launch::async, fake_smtp_session, listener);
    Server relayed(std::map<std::string, std::string>{
        {"SMTP_URL", "smtp://127.0.0.1:" + std::to_string(ntohs(a.sin_port))},
        {"MAIL_FROM", "Pelliwig <codes@pelliwig.test>"}});
    std::string email = fresh_email("smtp");
    int st = 0;
    relayed.otp(email, st);
    EXPECT_EQ(st, 200);
    ASSERT_EQ(session.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    std::string seen = session.get();
    ::close(listener);
    EXPECT_NE(seen.find("MAIL FROM:<codes@pelliwig.test>"), std::string::npos) << seen;
    EXPECT_NE(seen.find("RCPT TO:<" + email + ">"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Subject: Your Pelliwig sign-in code"), std::string::npos) << seen;
    EXPECT_TRUE(std::regex_search(seen, std::regex("code is [0-9]{6}\\.")));
    // Outbox and relay are alternatives; a mail that went to the relay must not leave a copy
    // behind.
    EXPECT_TRUE(relayed.mail_to(email).empty()) << "nothing goes to the outbox";
}

TEST_F(Api, WrongCodesEndTheCodeAfterFiveTries) {
    std::string email = fresh_email("tries");
    int st = 0;
    srv().otp(email, st);
    std::string code = srv().code_for(email);
    // Picks a code that is sure to be wrong: if the real one happens to be 000000, the other is
    // used.
    std::string wrong = code == "000000" ? "111111" : "000000";
    // Four tries stay one below the default limit of five, so the code must survive them.
    for (int i = 0; i < 4; ++i) {
        json e = srv().verify(email, wrong, st);
        EXPECT_EQ(st, 403);
        // A wrong code reports otp_expired, the same code an expired one would suggest, so the
        // answer does not tell which of the two it was.
        EXPECT_EQ(e["error_code"], "otp_expired");
    }
    // Four wrong tries leave the code usable...
    json s = srv().verify(email, code, st);
    EXPECT_EQ(st, 200);

    // ...the fifth wrong one kills it, so even the right code then fails.
    srv().otp(email, st);
    // The new code starts with a count of its own; the four misses on the first code do not carry
    // over, or the loop below would reach the limit early.
    code = srv().code_for(email);
    wrong = code == "000000" ? "111111" : "000000";
    // Five misses reach the limit. The statuses are overwritten unread, because only the try with
    // the right code matters here.
    for (int i = 0; i < 5; ++i) srv().verify(email, wrong, st);
    srv().verify(email, code, st);
    EXPECT_EQ(st, 403);
}

// A refused code leaves at the same time after its lookup whether the address has a live code
// (a counted wrong try, which commits) or none (which writes nothing): never before the floor,
// and alike, loosely, in the middle.
TEST_F(Api, ARefusedCodeTakesAsLongWithALiveCodeAsWithout) {
    std::string live = fresh_email("paced");
    std::vector<double> with, without;
    // Measures the whole round trip in milliseconds, including transport and database work. It can
    // therefore exceed the server's own pause, but it must not fall below it.
    auto timed = [&](const std::string& email, const std::string& code) {
        auto started = std::chrono::steady_clock::now();
        int st = 0;
        json e = srv().verify(email, code, st);
        EXPECT_EQ(st, 403) << e.dump();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    };
    // Three rounds of four give twelve samples on each side. Each round asks for a new code,
    // because a fifth miss would kill the old one and turn the "with" side into the "without"
    // case.
    for (int round = 0; round < 3; ++round) {
        int st = 0;
        srv().otp(live, st);
        ASSERT_EQ(st, 200);
        std::string wrong = srv().code_for(live) == "000000" ? "111111" : "000000";
        for (int i = 0; i < 4; ++i) {  // the code lives on
            // The two kinds of call alternate, so a change in the machine's load during the run
            // affects both sides about equally.
            with.push_back(timed(live, wrong));
            without.push_back(timed(fresh_email("nocode"), wrong));
        }
    }
    // count() drops the unit, and the readings above are in milliseconds, so kFloor has to be in
    // milliseconds as well.
    double floor = be::RefusedCodePace::kFloor.count();
    for (std::size_t i = 0; i < with.size(); ++i) {
        EXPECT_GE(with[i], floor) << "with a live code, try " << i;
        EXPECT_GE(without[i], floor) << "without one, try " << i;
    }
    // Takes its argument by value because it sorts. The sample count is even, so the median is the
    // mean of the two middle values: for twelve samples, those at index 5 and 6.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    // Medians, so that a few slow calls do not decide the result. The 10 ms margin leaves room for
    // ordinary jitter.
    EXPECT_LT(std::abs(median(with) - median(without)), 10.0)
        << "with a live code " << median(with) << " ms, without " << median(without) << " ms";
}

TEST_F(Api, UsedExpiredAndReplacedCodesAreRefused) {
    std::string email = fresh_email("once");
    int st = 0;
    srv().otp(email, st);
    std::string code = srv().code_for(email);
    // The first use succeeds and uses the code up; the identical second call has to fail.
    srv().verify(email, code, st);
    ASSERT_EQ(st, 200);
    srv().verify(email, code, st);
    EXPECT_EQ(st, 403) << "a used code works only once";

    srv().otp(email, st);
    code = srv().code_for(email);
    Db db(std::getenv("PELLIWIG_TEST_DB"));
    // Moves the expiry into the past through the database instead of waiting for the code's
    // lifetime to run out.
    db.query(
        "update auth.one_time_codes set expires_at = now() - interval '1 second' where email = $1",
        {email});
    json e = srv().verify(email, code, st);
    EXPECT_EQ(st, 403) << "expired";
    // One message covers both expired and invalid, so the client does not learn which applied.
    EXPECT_EQ(e["msg"], "Token has expired or is invalid");

    srv().otp(email, st);
    std::string first = srv().code_for(email);
    srv().otp(email, st);
    std::string second = srv().code_for(email);
    // Two random codes can turn out equal, about once in a million. The first would then rightly
    // be accepted, so the check is made only when they differ.
    if (first != second) {
        srv().verify(email, first, st);
        EXPECT_EQ(st, 403) << "a newer code replaces the older one";
    }
    srv().verify(email, second, st);
    EXPECT_EQ(st, 200);
}

TEST_F(Api, BadAddressesAndMissingKeysAreRefused) {
    // Covers a missing domain, a domain without a dot, a doubled @, a blank, an empty address and
    // angle brackets. The one with a line break would add a Bcc header if it were copied into a
    // mail as it stands.
    for (std::string bad :
         {"plain", "a@b", "a@@b.com", "a b@c.de", "a@b.c\r\nBcc: x@y.z", "", "<a@b.cd>"}) {
        int st = 0;
        srv().otp(bad, st);
        EXPECT_EQ(st, 400) << bad;
    }
    // An empty key and a wrong key both give 401. The data API is then checked with the wrong key
    // as well, since each API has to refuse it.
    auto r = srv().call("POST", "/auth/v1/otp", "", json{{"email", fresh_email("k")}}.dump(),
                        {{"apikey", ""}});
    EXPECT_EQ(r->status, 401);
    r = srv().call("POST", "/auth/v1/otp", "", json{{"email", fresh_email("k")}}.dump(),
                   {{"apikey", "sb_wrong"}});
    EXPECT_EQ(r->status, 401);
    r = srv().call("GET", "/rest/v1/settings", "", "", {{"apikey", "sb_wrong"}});
    EXPECT_EQ(r->status, 401);
    // A cut-off object, an array, a string and two mebibytes of blanks. The last is twice the
    // default max_body of 1 << 20 bytes, which is why 413 is accepted beside 400.
    for (const std::string& body :
         std::vector<std::string>{"{", "[]", "\"x\"", std::string(2 << 20, ' ')}) {
        for (std::string path :
             {"/auth/v1/otp", "/auth/v1/verify", "/auth/v1/token?grant_type=refresh_token"}) {
            r = srv().call("POST", path, "", body);
            // The result is false when no answer came at all, and dereferencing it would then be
            // invalid. It also shows that the server is still running after the previous body.
            ASSERT_TRUE(r) << path;
            EXPECT_TRUE(r->status == 400 || r->status == 413) << path << " " << r->status;
        }
    }
    // Nesting far deeper than any real request is refused before anything serialises it.
    std::string deep = std::string(300000, '[') + std::string(300000, ']');
    // Two runs of 300000 brackets make about 600000 bytes, below the default body limit of
    // 1048576. The refusal must therefore come from the depth and not from the size.
    r = srv().call("POST", "/auth/v1/otp", "",
                   "{\"email\":\"" + fresh_email("deep") + "\",\"data\":{\"x\":" + deep + "}}");
    ASSERT_TRUE(r) << "the server survives a deeply nested body";
    EXPECT_EQ(r->status, 400);
}

TEST_F(Api, ConcurrentRefreshesOfOneTokenAllGoOn) {
    User u = user("race");
    // Sized before the threads start, so each one writes to its own element and the vector does
    // not move. No lock is needed.
    std::vector<int> statuses(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < statuses.size(); ++i)
        threads.emplace_back([&, i] { srv().refresh(u.refresh, statuses[i]); });
    // The joins must come before the count, both to have all the results and because the threads
    // refer to locals of this test.
    for (auto& t : threads) t.join();
    // Only one call can be the first to use the token. The others have to be let through by the
    // reuse interval instead of being taken for a replay that ends the session.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 6);
}

TEST_F(Api, SignUpsCanBeSwitchedOff) {
    std::string existing = fresh_email("old");
    srv().sign_in(existing);
    // A second server on the same database with one setting changed, so the account made through
    // the shared server exists here too.
    Server closed(std::map<std::string, std::string>{{"SIGNUPS_ALLOWED", "false"}});
    int st = 0;
    json e = closed.otp(fresh_email("new"), st);
    EXPECT_EQ(st, 422);
    EXPECT_NE(e["msg"].get<std::string>().find("Signups not allowed for otp"), std::string::npos);
    closed.otp(existing, st);
    EXPECT_EQ(st, 200) << "existing accounts still sign in";
    // The same refusal with sign-ups open: create_user set to false asks for it per request.
    e = srv().otp(fresh_email("nocreate"), st, {{"create_user", false}});
    EXPECT_EQ(st, 422);
}

TEST_F(Api, RefreshRotatesAndAReusedTokenEndsTheSession) {
    User u = user("rot");
    int st = 0;
    json s2 = srv().refresh(u.refresh, st);
    ASSERT_EQ(st, 200) << s2.dump();
    // The refresh token changes with each use while the account stays the same.
    EXPECT_NE(s2["refresh_token"], u.refresh);
    EXPECT_EQ(s2["user"]["id"], u.id);
    // Right after its use the old token still gets through once more (two tabs refreshing
    // together), and so it does when the client library retries a refresh whose answer was
    // lost, which it does for up to 30 s: both get the same successor. After the grace it is
    // refused and the session ends.
    json tab = srv().refresh(u.refresh, st);
    EXPECT_EQ(st, 200);
    EXPECT_EQ(tab["refresh_token"], s2["refresh_token"]);
    Db db(std::getenv("PELLIWIG_TEST_DB"));
    // Moves the time of first use back in the table, so the grace period can be tested without
    // waiting. The row is found by the token's SHA-256, because the column holds the hash and not
    // the token.
    auto used_ago = [&](const char* interval) {
        db.query(
            "update auth.refresh_tokens set revoked_at = now() - $2::interval "
            "where token_hash = $1",
            {be::sha256_hex(u.refresh), interval});
    };
    // 29 seconds lies inside both the client's 30 seconds of retries and the default interval of
    // 60.
    used_ago("29 seconds");
    json retry = srv().refresh(u.refresh, st);
    EXPECT_EQ(st, 200) << "a retry within the client's retry time: " << retry.dump();
    EXPECT_EQ(retry["refresh_token"], s2["refresh_token"]);
    // Two minutes is past the default interval of 60 seconds, so the same token now counts as
    // reused.
    used_ago("2 minutes");
    srv().refresh(u.refresh, st);
    EXPECT_EQ(st, 400) << "the old refresh token fails";
    // The successor had not been used yet, so its failure shows that the session was ended and not
    // just the old token refused.
    srv().refresh(s2["refresh_token"], st);
    EXPECT_EQ(st, 400) << "reuse of an old token ended the whole session";
    srv().refresh(tab["refresh_token"], st);
    EXPECT_EQ(st, 400);
    srv().refresh("not-a-token", st);
    EXPECT_EQ(st, 400);

    // With an interval of 0 there is no grace, so the second use must fail at once. It signs in on
    // its own server, since the session must be issued and refreshed under the same setting.
    Server strict(std::map<std::string, std::string>{{"REFRESH_REUSE_INTERVAL", "0"}});
    std::string email = fresh_email("strict");
    json s = strict.sign_in(email);
    strict.refresh(s["refresh_token"], st);
    EXPECT_EQ(st, 200);
    strict.refresh(s["refresh_token"], st);
    EXPECT_EQ(st, 400) << "without a grace the old token fails at once";
}

TEST_F(Api, GlobalSignOutEndsEverySessionLocalOnlyItsOwn) {
    std::string email = fresh_email("out");
    // Three sessions of one account, so that ending one can be told apart from ending all.
    json a = srv().sign_in(email);
    json b = srv().sign_in(email);
    json c = srv().sign_in(email);
    auto r = srv().call("POST", "/auth/v1/logout?scope=local", c["access_token"]);
    EXPECT_EQ(r->status, 204);
    // The access token has not expired yet, so a 401 means that the server looks up the session
    // and does not rely on the signature alone.
    EXPECT_EQ(srv().call("GET", "/auth/v1/user", c["access_token"])->status, 401);
    // Another session of the same account must outlive the local sign-out.
    EXPECT_EQ(srv().call("GET", "/auth/v1/user", b["access_token"])->status, 200);

    r = srv().call("POST", "/auth/v1/logout?scope=global", a["access_token"]);
    EXPECT_EQ(r->status, 204);
    int st = 0;
    // Session b took no part in the call, yet its refresh token and its access token both have to
    // fail.
    srv().refresh(b["refresh_token"], st);
    EXPECT_EQ(st, 400);
    EXPECT_EQ(srv().call("GET", "/auth/v1/user", b["access_token"])->status, 401);
    EXPECT_EQ(srv().call("GET", "/rest/v1/settings?select=*", b["access_token"])->status, 401)
        << "a signed-out session's token no longer reaches data";
    // The token was already used for a global sign-out, yet the answer is 400 and not 401: the
    // unknown scope is judged before the session is.
    EXPECT_EQ(srv().call("POST", "/auth/v1/logout?scope=everything", a["access_token"])->status,
              400);
}

TEST_F(Api, PkceLinkHandsOverACodeForTheVerifier) {
    // 48 random bytes become 64 characters of base64url, since three bytes make four characters.
    // The challenge is the encoded SHA-256 of that text, which the server can compare later
    // without having seen the verifier.
    std::string verifier = be::base64url_encode(be::random_bytes(48));
    std::string challenge = be::base64url_encode(be::sha256(verifier));
    std::string email = fresh_email("link");
    int st = 0;
    srv().otp(email, st, {{"code_challenge", challenge}, {"code_challenge_method", "s256"}},
              "?redirect_to=http%3A%2F%2F127.0.0.1%3A5173%2F");
    ASSERT_EQ(st, 200);
    std::smatch m;
    std::string mail = srv().mail_to(email);
    // Takes the path and query of the link from the mail, up to the next blank, and leaves out the
    // host so the request can go to this server's port.
    ASSERT_TRUE(std::regex_search(mail, m, std::regex("(/auth/v1/verify\\?[^\\s]+)")));
    // This client does not follow redirects unless told to, so the 303 and its Location header can
    // be inspected.
    httplib::Client c("127.0.0.1", srv().port());
    auto r = c.Get(m[1].str());
    ASSERT_EQ(r->status, 303);
    std::string loc = r->get_header_value("Location");
    ASSERT_EQ(loc.rfind("http://127.0.0.1:5173/?code=", 0), 0u) << loc;
    // Skips the five characters of "code=" and takes the rest of the address as the code.
    std::string code = loc.substr(loc.find("code=") + 5);
    // One extra character changes the verifier's hash, so it no longer matches the challenge sent
    // with the request.
    auto bad = srv().call("POST", "/auth/v1/token?grant_type=pkce", "",
                          json{{"auth_code", code}, {"code_verifier", verifier + "x"}}.dump());
    EXPECT_EQ(bad->status, 403);
    // A refused exchange used the code up; a new link gives a new one.
    srv().otp(email, st, {{"code_challenge", challenge}, {"code_challenge_method", "s256"}},
              "?redirect_to=http%3A%2F%2F127.0.0.1%3A5173%2F");
    mail = srv().mail_to(email);
    ASSERT_TRUE(std::regex_search(mail, m, std::regex("(/auth/v1/verify\\?[^\\s]+)")));
    loc = c.Get(m[1].str())->get_header_value("Location");
    code = loc.substr(loc.find("code=") + 5);
    // The matching verifier turns the code into a session for the address that asked for the link.
    auto ok = srv().call("POST", "/auth/v1/token?grant_type=pkce", "",
                         json{{"auth_code", code}, {"code_verifier", verifier}}.dump());
    ASSERT_EQ(ok->status, 200) << ok->body;
    EXPECT_EQ(json::parse(ok->body)["user"]["email"], email);
    // Opening the used link again still redirects, but the target must carry no code.
    EXPECT_EQ(c.Get(m[1].str())->get_header_value("Location").find("?code="), std::string::npos)
        << "a link works once";
    // A target outside the allowed list gets no link at all.
    srv().otp(email, st, {{"code_challenge", challenge}, {"code_challenge_method", "s256"}},
              "?redirect_to=https%3A%2F%2Fevil.example%2F");
    // The redirect target matches no allowed pattern, so the mail must not contain a link that
    // would carry a sign-in code there.
    EXPECT_EQ(srv().mail_to(email).find("/auth/v1/verify"), std::string::npos);
}

TEST_F(Api, ForgedExpiredAndWronglySignedTokensAreRefused) {
    User u = user("tok");
    // Builds claims like those of the real token, with a chosen expiry. The forged tokens then
    // differ from a good one in one respect each.
    auto claims = [&](std::int64_t exp) {
        // The session id is read from the payload, the part between the first and the last dot.
        // For "h.p.s" the dots are at 1 and 3, so substr(2, 3 - 1 - 1) gives "p".
        return json{
            {"sub", u.id},
            {"role", "authenticated"},
            {"aud", "authenticated"},
            {"exp", exp},
            {"session_id", json::parse(*be::base64url_decode(u.access.substr(
                               u.access.find('.') + 1,
                               u.access.rfind('.') - u.access.find('.') - 1)))["session_id"]}};
    };
    std::int64_t now = std::time(nullptr);
    std::string tampered = u.access;
    // Changes the fifth character from the end and not the last one. The last character of
    // base64url text may hold unused bits, so changing it could leave the decoded signature as it
    // was.
    tampered[tampered.size() - 5] = tampered[tampered.size() - 5] == 'A' ? 'B' : 'A';
    // An unsigned token: the header names no algorithm and the part after the second dot is empty,
    // while its claims are valid. It must not pass on the strength of its own header.
    std::string none = be::base64url_encode(R"({"alg":"none","typ":"JWT"})") + "." +
                       be::base64url_encode(claims(now + 600).dump()) + ".";
    struct Case {
        const char* name;
        std::string token;
    } cases[] = {
        {"wrong secret", be::jwt_sign(claims(now + 600), "another-secret-of-enough-length-000000")},
        {"expired", be::jwt_sign(claims(now - 120), srv().secret())},
        {"tampered signature", tampered},
        {"alg none", none},
        {"garbage with dots", "a.b.c"},
    };
    for (auto& c : cases) {
        // Tables, procedures and the auth API are tried in turn, because each of them has to check
        // the token.
        EXPECT_EQ(srv().call("GET", "/rest/v1/settings?select=*", c.token)->status, 401) << c.name;
        EXPECT_EQ(srv().call("POST", "/rest/v1/rpc/seen", c.token, "{}")->status, 401) << c.name;
        EXPECT_EQ(srv().call("GET", "/auth/v1/user", c.token)->status, 401) << c.name;
    }
    // The real token, and one we sign the same way, work.
    EXPECT_EQ(srv().call("GET", "/rest/v1/settings?select=*", u.access)->status, 200);
    // The control for the cases above: a token built from the same claims and signed with the
    // right secret works, so the refusals come from the fault in each case and not from the
    // claims.
    EXPECT_EQ(srv()
                  .call("GET", "/rest/v1/settings?select=*",
                        be::jwt_sign(claims(now + 600), srv().secret()))
                  ->status,
              200);
}

TEST_F(Api, AnonymousCallersTouchNothing) {
    User owner = user("anonowner");
    // The rows must exist first. Otherwise a table that was open to everyone could look just as
    // empty as a closed one.
    fill(owner);
    for (auto t : kTables) {
        std::string path = std::string("/rest/v1/") + t;
        // Read, insert and delete are each refused with 401 before any row is involved, not
        // answered with an empty list.
        EXPECT_EQ(srv().call("GET", path + "?select=*")->status, 401) << t;
        EXPECT_EQ(srv().call("POST", path, "", json{{"user_id", owner.id}}.dump())->status, 401)
            << t;
        EXPECT_EQ(srv().call("DELETE", path + "?user_id=eq." + owner.id)->status, 401) << t;
        // A token that cannot be read is an error too; it does not fall back to an anonymous call.
        EXPECT_EQ(srv().call("GET", path + "?select=*", "not-a-token")->status, 401) << t;
    }
    for (auto fn : {"join", "seen"})
        EXPECT_EQ(srv().call("POST", std::string("/rest/v1/rpc/") + fn, "", "{}")->status, 401)
            << fn;
    EXPECT_EQ(srv().call("POST", "/rest/v1/rpc/set_reminders", "", R"({"p_items":[]})")->status,
              401);
    // "tea" is the text of the owner's first memo, so the refused deletes really left the rows in
    // place.
    EXPECT_NE(everything(owner).find("tea"), std::string::npos);
}

TEST_F(Api, UsersReachOnlyTheirOwnRows) {
    User a = user("alice"), b = user("bob");
    fill(a);
    fill(b);
    // Both snapshots are taken before the loop: B's must match at the end, and A's must not.
    std::string b_before = everything(b);
    std::string a_before = everything(a);
    EXPECT_EQ(a_before.find(b.id), std::string::npos) << "an unfiltered read shows only own rows";

    for (auto t : kTables) {
        std::string path = std::string("/rest/v1/") + t;
        // Asking for B's rows by id is a valid query, so the answer is 200 with nothing in it. The
        // rows are hidden, not forbidden, and the reply does not reveal whether B exists.
        auto r = srv().call("GET", path + "?select=*&user_id=eq." + b.id, a.access);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, "[]") << t;
        // Writing a row in B's name, whether new or over B's key, is refused.
        json row = {{"user_id", b.id}};
        // Adds the remaining key columns with the values `fill` gave B, so the row would collide
        // with one B already has instead of failing for a missing key.
        if (std::string(t) == "memos") row["id"] = "m1";
        if (std::string(t) == "day_tallies")
            row.update({{"day", "2026-01-05"}, {"wuggle", "water"}, {"done", 99}});
        if (std::string(t) == "day_summary")
            row.update({{"day", "2026-01-05"}, {"best_streak", 99}});
        // The three ways to handle a conflict: update, fail and skip. Each must give 403; with
        // ignore-duplicates in particular, a skipped row must not be reported as a success.
        for (std::string prefer :
             {"resolution=merge-duplicates", "", "resolution=ignore-duplicates"}) {
            r = srv().call("POST", path, a.access, row.dump(), {{"Prefer", prefer}});
            EXPECT_EQ(r->status, 403) << t << " " << prefer << r->body;
        }
        // A batch that mixes an own row with a foreign one must fail as a whole. The exact status
        // is left open, since in some tables the rows also lack key columns and may be refused for
        // that.
        r = srv().call("POST", path, a.access,
                       json::array({{{"user_id", a.id}}, {{"user_id", b.id}}}).dump(),
                       {{"Prefer", "resolution=merge-duplicates"}, {"Content-Type", ""}});
        EXPECT_GE(r->status, 400) << t;
        // A delete that matches nothing visible still answers 204. The comparison of B's rows
        // after the loop shows that nothing was removed.
        r = srv().call("DELETE", path + "?user_id=eq." + b.id, a.access);
        EXPECT_EQ(r->status, 204);
        r = srv().call("DELETE", path, a.access);  // no filter: only A's own rows can go
        EXPECT_EQ(r->status, 204);
    }
    EXPECT_EQ(everything(b), b_before);
    // A's own rows were deleted, so the snapshot must differ. This shows that the deletes worked
    // and that B's rows did not survive merely because nothing ran.
    EXPECT_NE(everything(a), a_before);
}

TEST_F(Api, UpsertMergesOnThePrimaryKey) {
    User u = user("merge");
    auto post = [&](const std::string& path, const json& body, const std::string& prefer) {
        return srv().call("POST", path, u.access, body.dump(), {{"Prefer", prefer}});
    };
    // Creates the row that the next two posts run into: one merges with it and one conflicts.
    ASSERT_EQ(post("/rest/v1/settings", {{"user_id", u.id}, {"sound", false}, {"streak_target", 5}},
                   "resolution=merge-duplicates")
                  ->status,
              201);
    // Leaves out sound and adds hats, so the merge has a column to keep, one to set and one to
    // replace. return=representation asks for the stored row in the answer.
    auto r = post("/rest/v1/settings", {{"user_id", u.id}, {"hats", true}, {"streak_target", 7}},
                  "resolution=merge-duplicates,return=representation");
    ASSERT_EQ(r->status, 201);
    json row = json::parse(r->body)[0];
    EXPECT_EQ(row["sound"], false) << "columns not sent are kept";
    EXPECT_EQ(row["hats"], true);
    EXPECT_EQ(row["streak_target"], 7) << "numbers come back as numbers";
    // The same key without a resolution preference is a plain insert, so the existing row gives
    // 409.
    EXPECT_EQ(post("/rest/v1/settings", {{"user_id", u.id}}, "")->status, 409)
        << "plain insert conflicts";

    // An array upsert with a column list; rows missing a listed key get null.
    r = srv().call("POST", "/rest/v1/memos?columns=%22user_id%22,%22id%22,%22text%22,%22days%22",
                   u.access,
                   json::array({{{"user_id", u.id}, {"id", "a"}, {"text", "one"}, {"days", {1, 2}}},
                                {{"user_id", u.id}, {"id", "b"}, {"text", "two"}},
                                {{"user_id", u.id}, {"id", "c, (odd)"}, {"text", "three"}}})
                       .dump(),
                   {{"Prefer", "resolution=merge-duplicates"}});
    ASSERT_EQ(r->status, 201) << r->body;
    // No representation was asked for, so the body is empty even though three rows were written.
    EXPECT_TRUE(r->body.empty());
    r = srv().call("POST", "/rest/v1/memos", u.access,
                   json::array({{{"user_id", u.id}, {"id", "a"}, {"text", "ONE"}}}).dump(),
                   {{"Prefer", "resolution=merge-duplicates"}});
    ASSERT_EQ(r->status, 201);
    r = srv().call("GET", "/rest/v1/memos?select=id,text,days&order_is_not_used=eq.x", u.access);
    // A parameter that is none of the known ones is read as a filter on a column of that name, so
    // a mistyped option is refused instead of being ignored.
    EXPECT_EQ(r->status, 400) << "unknown filter column";
    r = srv().call("GET", "/rest/v1/memos?select=id,text,days&user_id=eq." + u.id, u.access);
    json memos = json::parse(r->body);
    ASSERT_EQ(memos.size(), 3u);
    std::map<std::string, json> by_id;
    // No order was requested, so the rows are looked up by id and not by position.
    for (auto& m : memos) by_id[m["id"]] = m;
    EXPECT_EQ(by_id["a"]["text"], "ONE");
    // The second post for "a" did not send days, so the merge must have kept the list from the
    // first.
    EXPECT_EQ(by_id["a"]["days"], json({1, 2}));
    // days was named in columns= but missing from this row, so it was written as null.
    EXPECT_TRUE(by_id["b"]["days"].is_null());

    // The in-list delete, with a quoted item holding a comma and parentheses.
    r = srv().call("DELETE", "/rest/v1/memos?user_id=eq." + u.id + "&id=in.(a,%22c,+(odd)%22)",
                   u.access);
    // The list decodes to (a,"c, (odd)"), as a plus sign stands for a blank in a query. The quotes
    // keep the comma and the parentheses inside one item, so two memos go and "b" stays.
    EXPECT_EQ(r->status, 204);
    r = srv().call("GET", "/rest/v1/memos?select=id&user_id=eq." + u.id, u.access);
    EXPECT_EQ(json::parse(r->body), json::parse(R"([{"id":"b"}])"));

    // The on-or-after filter, and a single-object read.
    for (std::string day : {"2025-12-31", "2026-01-01", "2026-02-01"})
        post("/rest/v1/day_tallies",
             {{"user_id", u.id}, {"day", day}, {"wuggle", "eyes"}, {"done", 1}, {"skipped", 0}},
             "resolution=merge-duplicates");
    r = srv().call("GET",
                   "/rest/v1/day_tallies?select=day&user_id=eq." + u.id + "&day=gte.2026-01-01",
                   u.access);
    // Three days were stored. 2026-01-01 equals the bound and counts, 2026-02-01 lies after it and
    // 2025-12-31 is left out.
    EXPECT_EQ(json::parse(r->body).size(), 2u);
    r = srv().call("GET", "/rest/v1/settings?select=sound&user_id=eq." + u.id, u.access, "",
                   {{"Accept", "application/vnd.pgrst.object+json"}});
    // This Accept type asks for one bare object, so there is no array round the row.
    EXPECT_EQ(json::parse(r->body), json::parse(R"({"sound":false})"));
    r = srv().call("GET", "/rest/v1/streaks?select=*", u.access, "",
                   {{"Accept", "application/vnd.pgrst.object+json"}});
    // The user has no streaks row. A single object cannot be made from zero rows, so the answer is
    // 406 and not an empty list.
    EXPECT_EQ(r->status, 406);
}

// A history longer than one answer, read the way the hosted service serves it with its row cap.
TEST_F(Api, ReadsArePagedAndCappedLikeTheHostedService) {
    User u = user("pages");
    // 30 days with 4 wuggles each make 120 rows. Days below ten are padded with a zero, so that
    // sorting them as text also sorts them by date.
    json rows = json::array();
    for (int d = 1; d <= 30; ++d)
        for (std::string w : {"eyes", "posture", "stretch", "water"})
            rows.push_back(
                {{"user_id", u.id},
                 {"day", "2026-01-" + std::string(d < 10 ? "0" : "") + std::to_string(d)},
                 {"wuggle", w},
                 {"done", d},
                 {"skipped", 0}});
    auto r = srv().call("POST", "/rest/v1/day_tallies", u.access, rows.dump(),
                        {{"Prefer", "resolution=merge-duplicates"}});
    ASSERT_EQ(r->status, 201) << r->body;
    const std::string read = "/rest/v1/day_tallies?select=day,wuggle&user_id=eq." + u.id;
    const std::string ordered = read + "&order=day.asc,wuggle.asc";
    const httplib::Headers counted = {{"Prefer", "count=exact"}};

    // Without a cap every row comes in one answer.
    r = srv().call("GET", ordered, u.access);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(json::parse(r->body).size(), 120u);
    // The range counts from zero and includes both ends, so 120 rows are 0-119. The star stands
    // for a total that was not asked for.
    EXPECT_EQ(r->get_header_value("Content-Range"), "0-119/*");
    r = srv().call("GET", read + "&order=day.desc,wuggle.desc&limit=1", u.access);
    // Both keys descend: the last day comes first, and within it "water" is the last name in the
    // alphabet.
    EXPECT_EQ(json::parse(r->body), json::parse(R"([{"day":"2026-01-30","wuggle":"water"}])"));

    // Each case adds its query to the ordered read on a server capped at 50 rows. With a count, a
    // partial answer is 206; without one the total is unknown and it stays 200. A limit of 80 is
    // cut to 50. Offset 120 equals the total and gives an empty page, while 121 lies past it and
    // is an error, but only when the total was counted.
    struct Case {
        std::string query;
        bool count;
        int status;
        std::string range;
        std::size_t rows;
    } cases[] = {
        {"", false, 200, "0-49/*", 50},
        {"", true, 206, "0-49/120", 50},
        {"&limit=80", true, 206, "0-49/120", 50},
        {"&limit=10&offset=20", true, 206, "20-29/120", 10},
        {"&limit=50&offset=100", true, 206, "100-119/120", 20},
        {"&offset=120", true, 206, "*/120", 0},
        {"&offset=121", true, 416, "", 0},
        {"&offset=130", false, 200, "*/*", 0},
    };
    // Its own server (and so its own token secret) on the same database.
    Server capped(std::map<std::string, std::string>{{"MAX_ROWS", "50"}});
    // Signs in again with the same address: a token from the shared server is signed with another
    // secret and would be refused here.
    const std::string token = capped.sign_in(u.email)["access_token"];
    for (const auto& k : cases) {
        r = capped.call("GET", ordered + k.query, token, "",
                        k.count ? counted : httplib::Headers{});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, k.status) << k.query << r->body;
        // A 416 answer carries an error object and no rows, so the range and row checks below do
        // not apply to it.
        if (k.status == 416) {
            EXPECT_EQ(json::parse(r->body)["code"], "PGRST103");
            continue;
        }
        EXPECT_EQ(r->get_header_value("Content-Range"), k.range) << k.query;
        EXPECT_EQ(json::parse(r->body).size(), k.rows) << k.query;
    }

    // Page after page in a stable order gives every row once.
    std::set<std::string> seen;
    // Reads at offsets 0, 50 and 100, getting 50, 50 and 20 rows; the short page ends the loop.
    // The fixed order matters, since without it a row could move between pages from one read to
    // the next.
    for (int offset = 0;; offset += 50) {
        r = capped.call("GET", ordered + "&offset=" + std::to_string(offset), token);
        auto page = json::parse(r->body);
        for (auto& row : page)
            seen.insert(row["day"].get<std::string>() + row["wuggle"].get<std::string>());
        if (page.size() < 50) break;
    }
    // The set drops duplicates, so 120 distinct keys mean that no row was missed.
    EXPECT_EQ(seen.size(), 120u);

    // "nope.asc" has the right form and is refused because the table has no such column.
    // "day.sideways" already fails while the order text is being parsed, hence the parse code.
    r = capped.call("GET", read + "&order=nope.asc", token);
    EXPECT_EQ(r->status, 400);
    r = capped.call("GET", read + "&order=day.sideways", token);
    EXPECT_EQ(json::parse(r->body)["code"], "PGRST100");
    r = capped.call("DELETE", "/rest/v1/day_tallies?user_id=eq." + u.id + "&limit=1", token);
    // Ignoring the limit would delete all of the user's rows where the caller wanted one gone.
    EXPECT_EQ(r->status, 400) << "a limited delete is refused, not widened";
    r = capped.call("GET", read, token);
    // 50 is the cap, so a full first page comes back.
    EXPECT_EQ(json::parse(r->body).size(), 50u) << "nothing was deleted";
}

TEST_F(Api, OddValuesFromADeviceAreKept) {
    User u = user("odd");
    // Each value has a type the column's name would not suggest: text for an object, a fraction
    // for a target, a number for a time zone. The server must store them without judging them.
    json row = {{"user_id", u.id},
                {"work", {{"weird", {1, "x", nullptr}}}},
                {"wuggles", "not an object"},
                {"streak_target", 2.5},
                {"timezone", 12}};
    auto r = srv().call("POST", "/rest/v1/settings", u.access, row.dump(),
                        {{"Prefer", "resolution=merge-duplicates,return=representation"}});
    ASSERT_EQ(r->status, 201) << r->body;
    json back = json::parse(r->body)[0];
    // Compared as JSON, so the nested list with its null has to come back unchanged.
    EXPECT_EQ(back["work"], row["work"]);
    EXPECT_EQ(back["wuggles"], "not an object");
    EXPECT_EQ(back["streak_target"], 2.5);
    r = srv().call(
        "POST", "/rest/v1/day_tallies", u.access,
        json{{"user_id", u.id}, {"day", "NaN-NaN-NaN"}, {"wuggle", "water"}, {"done", 1e20}}.dump(),
        {{"Prefer", "resolution=merge-duplicates"}});
    // The day is stored as text, so "NaN-NaN-NaN" is accepted, and 1e20 is larger than a 64-bit
    // integer can hold, so the number must not pass through one.
    EXPECT_EQ(r->status, 201) << r->body;
}

TEST_F(Api, ProceduresActOnTheCallerOnly) {
    const char* admin = env_or_null("PELLIWIG_TEST_ADMIN_DB");
    if (!admin) GTEST_SKIP() << "PELLIWIG_TEST_ADMIN_DB not set";
    // A direct connection with more rights, because the tables the procedures write are checked
    // here without going through the API.
    Db db(admin);
    User u = user("rpc"), other = user("rpcother");
    auto rpc = [&](const User& who, const std::string& fn, const json& args) {
        return srv().call("POST", "/rest/v1/rpc/" + fn, who.access, args.dump());
    };
    EXPECT_EQ(rpc(u, "join", json::object())->status, 204);
    EXPECT_EQ(rpc(u, "join", json::object())->status, 204) << "joining twice is harmless";
    for (auto t : kTables)
        EXPECT_EQ(srv().call("GET", std::string("/rest/v1/") + t + "?select=*", u.access)->body,
                  "[]")
            << "join creates no account rows: " << t;
    // Two joins must leave one member row. The database connection returns values as text, hence
    // "1" and, further down, "t" for true.
    EXPECT_EQ(
        db.query("select count(*) from pelliwig_app.members where user_id = $1", {u.id})[0][0],
        "1");

    EXPECT_EQ(rpc(u, "seen", json::object())->status, 204);
    // The comparison runs inside the database, so the test machine's clock does not matter.
    EXPECT_EQ(
        db.query("select last_seen_at > now() - interval '1 minute' from pelliwig_app.members "
                 "where user_id = $1",
                 {u.id})[0][0],
        "t");

    // Three reminders, due on 20, 21 and 22 December at the same hour.
    json plan = json::array();
    for (int i = 0; i < 3; ++i)
        plan.push_back({{"wuggle", "water"},
                        {"due_at", "2026-12-2" + std::to_string(i) + "T10:00:00.000Z"},
                        {"title", "Vozi says: Water time!"},
                        {"body", "Sip"}});
    EXPECT_EQ(rpc(u, "set_reminders", {{"p_items", plan}})->status, 204);
    EXPECT_EQ(rpc(other, "set_reminders", {{"p_items", plan}})->status, 204);
    // Two items remain. After the next call the count must be 2; a procedure that added to the old
    // plan would give 5.
    plan.erase(0);
    EXPECT_EQ(rpc(u, "set_reminders", {{"p_items", plan}})->status, 204);
    EXPECT_EQ(
        db.query("select count(*) from pelliwig_app.reminders where user_id = $1", {u.id})[0][0],
        "2")
        << "a new plan replaces the old one";
    // The other user sent the same plan and still has all three, so replacing a plan touches the
    // caller's rows alone.
    EXPECT_EQ(db.query("select count(*) from pelliwig_app.reminders where user_id = $1",
                       {other.id})[0][0],
              "3");
    // An empty list is a valid plan and clears the reminders that were left.
    EXPECT_EQ(rpc(u, "set_reminders", {{"p_items", json::array()}})->status, 204);
    EXPECT_EQ(
        db.query("select count(*) from pelliwig_app.reminders where user_id = $1", {u.id})[0][0],
        "0");

    // The user's id makes the endpoint unique to this run, so rows from earlier runs do not affect
    // the count.
    std::string endpoint = "https://push.example/" + u.id;
    json sub = {{"p_endpoint", endpoint},
                {"p_p256dh", "BKey-_x"},
                {"p_auth", "a_uth"},
                {"p_device", "Chrome on Linux"}};
    EXPECT_EQ(rpc(u, "save_push_subscription", sub)->status, 204);
    sub["p_device"] = "Edge on Windows";
    EXPECT_EQ(rpc(u, "save_push_subscription", sub)->status, 204);
    // The same endpoint is now saved by another user. The row must move to that user instead of
    // being doubled, so that the browser behind it gets one person's reminders.
    EXPECT_EQ(rpc(other, "save_push_subscription", sub)->status, 204);
    auto rows =
        db.query("select user_id, device from pelliwig_app.push_subscriptions where endpoint = $1",
                 {endpoint});
    // Three saves, one row: the first inserted it, the second changed the device and the third
    // changed the owner.
    ASSERT_EQ(rows.size(), 1u) << "one row per endpoint";
    EXPECT_EQ(rows[0][0], other.id);
    EXPECT_EQ(rows[0][1], "Edge on Windows");
}

TEST_F(Api, ServerFailuresKeepTheDatabasesWordsInTheLog) {
    const char* admin = env_or_null("PELLIWIG_TEST_ADMIN_DB");
    if (!admin) GTEST_SKIP() << "PELLIWIG_TEST_ADMIN_DB not set";
    Db db(admin);
    // A procedure that fails with an internal error and gives both a message and a detail, so the
    // test can look for either of them in the answer.
    db.query(
        "create or replace function pelliwig_app.test_internal_failure() returns void "
        "language plpgsql as $$ begin "
        "raise exception 'internal detail' using errcode = 'XX000', detail = 'more'; end $$");
    User u = user("fail");
    // The server reads the catalogue again at most once a second.
    auto r = srv().call("POST", "/rest/v1/rpc/test_internal_failure", u.access, "{}");
    // The new function is unknown until the catalogue is read again, and calls give 404 until
    // then. Thirty waits of 100 ms allow about three seconds, well over the one second between
    // reads.
    for (int i = 0; i < 30 && r && r->status == 404; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        r = srv().call("POST", "/rest/v1/rpc/test_internal_failure", u.access, "{}");
    }
    // Dropped before the first assertion, because a failed ASSERT would leave the test early and
    // the function would stay in the database.
    db.query("drop function pelliwig_app.test_internal_failure()");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    // Parsing with exceptions switched off gives a value that is no object when the body is not
    // JSON, so the check below fails cleanly instead of throwing.
    json e = json::parse(r->body, nullptr, false);
    EXPECT_TRUE(e.is_object() && e.contains("message")) << r->body;
    // The client must see neither the message nor the detail.
    EXPECT_EQ(r->body.find("internal detail"), std::string::npos) << r->body;
    EXPECT_EQ(r->body.find("more"), std::string::npos) << r->body;
}

// Each case must get a clean 4xx (never 5xx) and change nothing.
TEST_F(Api, HostileInputGetsACleanRefusalAndChangesNothing) {
    User u = user("hostile");
    fill(u);
    // Taken after `fill`, so the final comparison covers real rows in each table.
    std::string before = everything(u);
    // Two mebibytes, twice the default body limit, for the case that expects 413.
    std::string big(2 << 20, 'x');
    std::string deep = std::string(300000, '[') + std::string(300000, ']');
    // "[1]" wrapped 70 times is 71 levels in about 140 bytes. Size cannot be the reason to refuse
    // it, so this tests the depth limit close up, where `deep` goes far beyond it.
    std::string nested = "[1]";
    for (int i = 0; i < 70; ++i) nested = "[" + nested + "]";
    // 201 reminders that are each well formed, so the refusal has to come from their number.
    json many = json::array();
    for (int i = 0; i < 201; ++i)
        many.push_back({{"wuggle", "w"},
                        {"due_at", "2026-12-20T10:00:00.000Z"},
                        {"title", "t"},
                        {"body", "b"}});
    // One request with the status it must get. SQL text inside a value is plain data, so those
    // cases expect 200 or 204 and match no row. The same kind of text in place of a table or
    // column name must be refused. `headers` are sent along with the request.
    struct Case {
        const char* method;
        std::string path;
        std::string body;
        int status;
        httplib::Headers headers;
    } cases[] = {
        {"GET",
         "/rest/v1/settings?select=*&user_id=eq.x%27;%20drop%20table%20pelliwig_app.settings;--",
         "",
         200,
         {}},
        {"GET", "/rest/v1/settings?select=*&user_id=eq.%E2%98%83", "", 200, {}},
        {"GET", "/rest/v1/settings?select=*&user_id=eq.a%00b", "", 400, {}},
        {"POST",
         "/rest/v1/memos",
         "{\"id\":\"a\\u0000b\"}",
         400,
         {{"Prefer", "resolution=merge-duplicates"}}},
        {"GET",
         "/rest/v1/settings?select=*&user_id=in.(%22a%27)%20or%201%3D1--%22,b)",
         "",
         200,
         {}},
        {"DELETE", "/rest/v1/memos?id=eq.1%27%20or%20%271%27%3D%271", "", 204, {}},
        {"GET", "/rest/v1/settings?select=user_id;drop%20table%20x", "", 400, {}},
        {"GET", "/rest/v1/settings?select=%22user_id%22%22--", "", 400, {}},
        {"GET", "/rest/v1/settings?select=*&user_id%22%20or%201=1--=eq.x", "", 400, {}},
        {"GET", "/rest/v1/settings?select=*&%C3%BCser=eq.x", "", 400, {}},
        {"GET", "/rest/v1/settings?select=(select%201)", "", 400, {}},
        {"GET", "/rest/v1/settings?select=*&user_id=like.x%25", "", 400, {}},
        {"GET", "/rest/v1/settings?select=*&user_id=not.eq.x", "", 400, {}},
        {"GET", "/rest/v1/settings?select=*&user_id=x", "", 400, {}},
        {"GET", "/rest/v1/settings?select=*&user_id=in.(a", "", 400, {}},
        {"GET", "/rest/v1/settings?select=*&user_id=in.(%22a)", "", 400, {}},
        {"DELETE", "/rest/v1/memos?id=neq.x", "", 400, {}},
        {"DELETE", "/rest/v1/memos?i%22d=eq.x", "", 400, {}},
        {"GET", "/rest/v1/settings%3Bdrop%20table%20x?select=*", "", 404, {}},
        {"GET", "/rest/v1/%22settings%22?select=*", "", 404, {}},
        {"GET", "/rest/v1/pg_user?select=*", "", 404, {}},
        {"GET", "/rest/v1/members?select=*", "", 403, {}},
        {"GET", "/rest/v1/%E2%98%83?select=*", "", 404, {}},
        {"GET", "/rest/v1/%FF%FE?select=*", "", 404, {}},
        {"GET", "/rest/v1/settings?select=%FF", "", 400, {}},
        {"GET", "/rest/v1/settings?select=*&user_id=eq.%FF%FE", "", 400, {}},
        {"POST", "/rest/v1/settings", "{\"user_id\": \"\xff\"}", 400, {}},
        {"GET", "/rest/v1/settings?select=*", "", 406, {{"Accept-Profile", "auth"}}},
        {"POST", "/rest/v1/settings", "{}", 406, {{"Content-Profile", "public"}}},
        {"POST", "/rest/v1/settings", "{\"user_id\": ", 400, {}},
        {"POST", "/rest/v1/settings", "[1, 2]", 400, {}},
        {"POST", "/rest/v1/settings", "\"text\"", 400, {}},
        {"POST", "/rest/v1/memos", "[{\"id\":\"1\"},{\"text\":\"x\"}]", 400, {}},
        {"POST", "/rest/v1/settings", "{\"user_id; drop table x\": 1}", 400, {}},
        {"POST",
         "/rest/v1/settings?columns=%22user_id%22,%22nope%22",
         "{\"user_id\":\"x\"}",
         400,
         {}},
        {"POST", "/rest/v1/settings?user_id=eq.x", "{\"sound\":true}", 400, {}},
        {"POST",
         "/rest/v1/settings",
         "{\"streak_target\":\"abc\"}",
         400,
         {{"Prefer", "resolution=merge-duplicates"}}},
        {"POST",
         "/rest/v1/settings",
         "{\"sound\":\"maybe\"}",
         400,
         {{"Prefer", "resolution=merge-duplicates"}}},
        {"POST", "/rest/v1/settings", big, 413, {}},
        {"POST",
         "/rest/v1/settings",
         "{\"work\":" + deep + "}",
         400,
         {{"Prefer", "resolution=merge-duplicates"}}},
        {"POST",
         "/rest/v1/settings",
         "{\"work\":" + nested + "}",
         400,
         {{"Prefer", "resolution=merge-duplicates"}}},
        {"POST", "/rest/v1/rpc/set_reminders", "{\"p_items\":" + deep + "}", 400, {}},
        {"POST",
         "/rest/v1/memos",
         json{{"id", be::base64url_encode(be::random_bytes(8000))}, {"text", "t"}}.dump(),
         400,
         {{"Prefer", "resolution=merge-duplicates"}}},
        {"POST", "/rest/v1/rpc/nope", "{}", 404, {}},
        {"POST", "/rest/v1/rpc/caller_id", "{}", 403, {}},
        {"POST", "/rest/v1/rpc/require_session", "{\"p_session\":\"x\"}", 404, {}},
        {"POST", "/rest/v1/rpc/seen", "{\"extra\":1}", 404, {}},
        {"POST", "/rest/v1/rpc/seen", "[]", 400, {}},
        {"POST", "/rest/v1/rpc/seen", "{oops", 400, {}},
        {"POST", "/rest/v1/rpc/set_reminders", json{{"p_items", many}}.dump(), 400, {}},
        {"POST", "/rest/v1/rpc/set_reminders", R"({"p_items":{"wuggle":"w"}})", 400, {}},
        {"POST",
         "/rest/v1/rpc/set_reminders",
         R"({"p_items":[{"wuggle":"w","due_at":"2026-12-20T10:00:00Z","title":"t","body":"b","x":1}]})",
         400,
         {}},
        {"POST",
         "/rest/v1/rpc/set_reminders",
         R"({"p_items":[{"wuggle":"w","due_at":"now","title":"t","body":"b"}]})",
         400,
         {}},
        {"POST",
         "/rest/v1/rpc/set_reminders",
         R"({"p_items":[{"wuggle":"w","due_at":"2026-13-45T10:00:00Z","title":"t","body":"b"}]})",
         400,
         {}},
        {"POST", "/rest/v1/rpc/set_reminders", R"({"p_items":"[]"})", 400, {}},
        {"POST",
         "/rest/v1/rpc/save_push_subscription",
         R"J({"p_endpoint":"javascript:alert(1)","p_p256dh":"a","p_auth":"b","p_device":"d"})J",
         400,
         {}},
        {"POST",
         "/rest/v1/rpc/save_push_subscription",
         R"({"p_endpoint":"https://x.example/","p_p256dh":"a';--","p_auth":"b","p_device":"d"})",
         400,
         {}},
        {"GET", "/rest/v1/", "", 404, {}},
        {"GET", "/nothing/here", "", 404, {}},
    };
    for (auto& c : cases) {
        auto r = srv().call(c.method, c.path, u.access, c.body, c.headers);
        // No answer at all would mean that the server died or dropped the connection on this
        // input.
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->status, c.status) << c.method << " " << c.path << " -> " << r->body;
        // A refusal must also be a JSON object with a message, so that a client can read it like
        // other errors. Cases that succeed have no such body.
        if (r->status >= 400) {
            json e = json::parse(r->body, nullptr, false);
            EXPECT_TRUE(e.is_object() && e.contains("message")) << c.path << " -> " << r->body;
        }
    }
    // Compared once after all the cases, so this also covers those that answered 200 or 204: their
    // deletes must have matched nothing.
    EXPECT_EQ(everything(u), before);
}

// The dialect has no embedded tables: an embed, or a name the table lacks, is refused the same
// way beside "*" as beside a column, never dropped from an answer that looks complete.
TEST_F(Api, AnEmbedIsRefusedWhereverItStands) {
    User u = user("embed");
    fill(u);
    // The reference case: an embed beside a plain column. The loop below compares its error code
    // with the one from this answer.
    auto first = srv().call("GET", "/rest/v1/settings?select=user_id,users(*)", u.access);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 400) << first->body;
    json refused = json::parse(first->body);
    // The star before and after the embed, an embed with two columns and one with a quoted name.
    // The embed with two columns is split at its inner comma, so its pieces must be refused as
    // names too.
    for (std::string select :
         {"*,users(*)", "users(*),*", "*,users(id,email)", "*,%22users%22(*)"}) {
        auto r = srv().call("GET", "/rest/v1/settings?select=" + select, u.access);
        ASSERT_TRUE(r) << select;
        EXPECT_EQ(r->status, 400) << select << " -> " << r->body;
        json e = json::parse(r->body, nullptr, false);
        // The same error code as without the star, so a client can handle an embed in one way
        // wherever it stands.
        EXPECT_EQ(e["code"], refused["code"]) << select << " -> " << r->body;
    }
    // A plain unknown name beside the star, without parentheses, is refused as well.
    EXPECT_EQ(srv().call("GET", "/rest/v1/settings?select=*,nope", u.access)->status, 400);
    // "*" beside a column of the table is still every column.
    auto r = srv().call("GET", "/rest/v1/settings?select=*,sound", u.access);
    ASSERT_EQ(r->status, 200) << r->body;
    json rows = json::parse(r->body);
    ASSERT_EQ(rows.size(), 1u);
    // streak_target was not named in the select, so its presence shows that the star still brought
    // in the other columns.
    EXPECT_EQ(rows[0]["streak_target"], 5);
    EXPECT_EQ(rows[0]["sound"], true);
}

TEST_F(Api, CorsAnswersPreflightsForThePageOrigins) {
    // The app's own scheme and two local addresses with different ports, each matched by a
    // wildcard pattern of the default origins.
    for (std::string origin :
         {"pelliwig://localhost", "http://127.0.0.1:5173", "http://localhost:4173"}) {
        auto r = srv().call("OPTIONS", "/rest/v1/settings", "", "",
                            {{"Origin", origin}, {"Access-Control-Request-Method", "POST"}});
        EXPECT_EQ(r->status, 204);
        // The exact origin has to come back, not a star.
        EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), origin);
        std::string allow = r->get_header_value("Access-Control-Allow-Headers");
        // The browser blocks the real request if a header it carries is missing from this list, so
        // each one the client may send is looked up.
        for (auto h : {"apikey", "authorization", "content-profile", "accept-profile", "prefer",
                       "x-client-info", "x-supabase-api-version", "x-retry-count"})
            EXPECT_NE(allow.find(h), std::string::npos) << h;
        // An ordinary request needs the expose list too. Without it, scripts on the page could not
        // read Content-Range and paging would not know the total.
        auto g = srv().call("GET", "/auth/v1/health", "", "", {{"Origin", origin}});
        EXPECT_NE(g->get_header_value("Access-Control-Expose-Headers").find("Content-Range"),
                  std::string::npos);
    }
    // An unlisted host, a host that merely begins like an allowed one, and the "null" origin. The
    // missing header alone makes the browser refuse, so the status is not checked.
    for (std::string origin : {"https://evil.example", "http://127.0.0.1.evil.example", "null"}) {
        auto r = srv().call("OPTIONS", "/rest/v1/settings", "", "", {{"Origin", origin}});
        EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin")) << origin;
    }
}

}  // namespace
