// Several server instances on one database, as a deployment scales: the code-request and
// code-check limits they share, restarts, a relay that fails, a full disk and clocks that disagree.
#include "harness.h"

using namespace pelliwig::test;
namespace be = pelliwig::backend;

namespace {

// The tests here ask this first and skip when it is false, so a run without a database reports
// skips and not failures.
bool have_database() { return env_or_null("PELLIWIG_TEST_DB") != nullptr; }

// A code request as raw HTTP, so that it can be sent from another user's process.
std::string code_request(const std::string& email) {
    std::string body = json{{"email", email}, {"create_user", true}}.dump();
    // The body is built first because Content-Length must give its size in bytes. Connection:
    // close has the server end the connection after its answer, so the end of the stream can mark
    // the end of the reply.
    return "POST /auth/v1/otp HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + kKey +
           "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A code check as raw HTTP, likewise.
std::string code_check(const std::string& email) {
    // The token is a fixed guess. A caller that names an address with a live code has to see to it
    // that the code is a different one, or the check would succeed.
    std::string body = json{{"email", email}, {"token", "000000"}, {"type", "email"}}.dump();
    return "POST /auth/v1/verify HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + kKey +
           "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One request and the answer expected for it. The server is borrowed, so it must outlive the call
// that runs the steps. With a null error_code the status alone is checked, which also suits a 403
// that carries no waiting time.
struct Step {
    const Server* server;
    std::string email;
    int status;
    const char* error_code;  // of a refusal
};

// Sends each step's request (a code request, or a code check) from the client `uid` and checks
// its answer.
void expect_steps(uid_t uid, const std::vector<Step>& steps, const std::string& phase,
                  std::string (*request)(const std::string&) = code_request) {
    // The steps run strictly one after another, since each may add to the counts that a later
    // step's expected status rests on.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        std::string got = answer_as_user(uid, s.server->port(), request(s.email));
        // "HTTP/1.1 " takes nine characters and the status the next three, so 12 is the least that
        // the substr below can read in full. A failed ASSERT leaves this helper but not the
        // calling test, which goes on with its next phase.
        ASSERT_GE(got.size(), 12u) << phase << " step " << i << ": no answer";
        EXPECT_EQ(std::atoi(got.substr(9, 3).c_str()), s.status) << phase << " step " << i << got;
        // A step that names an error code expects a rate limit: the code must appear in the
        // answer, and a Retry-After header must tell the client when to come back.
        if (s.error_code) {
            EXPECT_NE(got.find(s.error_code), std::string::npos) << phase << " step " << i << got;
            std::smatch m;
            ASSERT_TRUE(std::regex_search(got, m, std::regex("Retry-After: ([0-9]+)"))) << got;
            int wait = std::stoi(m[1]);
            // The wait is at least 1 second, so a client is not told to retry at once, and at most
            // the hour that the limits count over.
            EXPECT_TRUE(wait >= 1 && wait <= 3600) << wait;
        }
    }
}

TEST(Instances, CodeRequestLimitsHoldAcrossInstancesAndARestart) {
    if (!have_database()) GTEST_SKIP() << "PELLIWIG_TEST_DB not set";
    // Sending as another user id takes root. The steps use one uid per client, which keeps their
    // counts apart.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to ask as a client of its own";
    // The values keep the limits apart: 10 per address is out of reach here, so a refusal for an
    // address comes from the 60 second interval, and one for a client from its 4 requests.
    std::map<std::string, std::string> strict = {{"OTP_MIN_INTERVAL", "60"},
                                                 {"OTP_PER_CLIENT_PER_HOUR", "4"},
                                                 {"OTP_PER_ADDRESS_PER_HOUR", "10"}};
    // Held by pointer so that this instance can be stopped and replaced below while b keeps
    // running.
    auto a = std::make_unique<Server>(strict);
    Server b(strict);
    std::string e1 = fresh_email("inst"), e2 = fresh_email("inst"), e3 = fresh_email("inst"),
                e4 = fresh_email("inst"), e5 = fresh_email("inst");
    uid_t client = unused_uid();
    // A refusal for the address still counts for the client.
    expect_steps(client,
                 {{a.get(), e1, 200, nullptr},
                  {&b, e1, 429, "over_email_send_rate_limit"},
                  {&b, e2, 200, nullptr},
                  {a.get(), e3, 200, nullptr},
                  {&b, e4, 429, "over_request_rate_limit"}},
                 "two instances");

    // The old instance must be gone before its successor starts, so that a count held in its
    // memory would be lost and show up as a wrong 200 below.
    ASSERT_TRUE(a->stop_within(10000));
    a = std::make_unique<Server>(strict);
    // No one has asked for e5 before, so this refusal can come from the client's stored count and
    // not from the address.
    expect_steps(client, {{a.get(), e5, 429, "over_request_rate_limit"}}, "after a restart");
    // The next uid has no requests yet, so here it is the address that refuses. This relies on
    // less than 60 seconds having passed since the code for e1.
    expect_steps(client + 1, {{a.get(), e1, 429, "over_email_send_rate_limit"}},
                 "after a restart, another client");

    // Per address and hour, whichever instance and client asks.
    std::map<std::string, std::string> hourly = {{"OTP_MIN_INTERVAL", "0"},
                                                 {"OTP_PER_ADDRESS_PER_HOUR", "2"}};
    // An interval of 0 lets requests for one address follow each other at once, which leaves the
    // hourly limit of 2 to do the refusing.
    Server c(hourly), d(hourly);
    std::string e = fresh_email("hourly");
    // c and d send one code each, which makes 2 for the address. Both then refuse, although each
    // has sent just one itself.
    expect_steps(client + 2,
                 {{&c, e, 200, nullptr},
                  {&d, e, 200, nullptr},
                  {&c, e, 429, "over_email_send_rate_limit"},
                  {&d, e, 429, "over_email_send_rate_limit"}},
                 "per address");
}

// Code checks are counted per client in the database too, whichever instance answers, and a
// client over its limit gets the code requests' refusal before any code is looked at.
TEST(Instances, CodeChecksAreLimitedPerClientAcrossInstances) {
    if (!have_database()) GTEST_SKIP() << "PELLIWIG_TEST_DB not set";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to ask as a client of its own";
    std::map<std::string, std::string> strict = {{"VERIFY_PER_CLIENT_PER_HOUR", "3"}};
    Server a(strict), b(strict);
    std::string live = fresh_email("checked");
    int st = 0;
    a.otp(live, st);
    if (a.code_for(live) == "000000") a.otp(live, st);  // the checks try that one
    ASSERT_EQ(st, 200);
    uid_t client = unused_uid();
    // Three wrong checks, through a, b and a, use up the limit of 3. The fourth and fifth are
    // refused on either instance, the fifth even though its address has a live code.
    expect_steps(client,
                 {{&a, fresh_email("nocode"), 403, nullptr},
                  {&b, live, 403, nullptr},
                  {&a, fresh_email("nocode"), 403, nullptr},
                  {&b, fresh_email("nocode"), 429, "over_request_rate_limit"},
                  {&a, live, 429, "over_request_rate_limit"}},
                 "two instances", code_check);
    // The same wrong guess from a fresh client gets 403 and not 429, so the limit belongs to the
    // client and not to the address.
    expect_steps(client + 1, {{&b, live, 403, nullptr}}, "another client", code_check);

    // The limit refuses before the code is looked at: the live code counted only the checks
    // that reached it.
    Db db(std::getenv("PELLIWIG_TEST_DB"));
    // The two attempts are the first client's second step and the other client's single check. The
    // first client's fifth step named this address too, but was refused and must not add a third.
    EXPECT_EQ(db.query("select attempts from auth.one_time_codes where email = $1", {live}),
              (std::vector<std::vector<std::string>>{{"2"}}));
    std::string refused = answer_as_user(client, a.port(), code_check(live));
    // Parsing without exceptions turns a broken body into a discarded value, so the comparison
    // fails and prints the answer instead of ending the test with a throw.
    auto body = json::parse(refused.substr(refused.find("\r\n\r\n") + 4), nullptr, false);
    EXPECT_EQ(body, (json{{"code", 429},
                          {"error_code", "over_request_rate_limit"},
                          {"msg", "Request rate limit reached"}}))
        << refused;
}

TEST(Instances, AFailedMailKeepsTheEarlierCode) {
    if (!have_database()) GTEST_SKIP() << "PELLIWIG_TEST_DB not set";
    Server mailing;
    // This instance shares the database but sends its mail to a port where nothing is expected to
    // listen, so a code request gets as far as the relay and fails there.
    Server relay_down({{"SMTP_URL", "smtp://127.0.0.1:" + std::to_string(free_port())}});
    std::string email = fresh_email("keep");
    int st = 0;
    mailing.otp(email, st);
    ASSERT_EQ(st, 200);
    // Read before the failing request, so that the check further down uses the earlier code and
    // not a replacement.
    std::string code = mailing.code_for(email);
    json e = relay_down.otp(email, st);
    EXPECT_EQ(st, 500);
    EXPECT_EQ(e["msg"], "Error sending magic link email");
    json s = mailing.verify(email, code, st);
    EXPECT_EQ(st, 200) << "the code the person holds still works: " << s.dump();

    // Without an earlier code, the unsent one does not stay either.
    std::string fresh = fresh_email("unsent");
    relay_down.otp(fresh, st);
    EXPECT_EQ(st, 500);
    Db db(std::getenv("PELLIWIG_TEST_DB"));
    // The 500 does not tell whether a row was left behind, so the table itself is asked.
    EXPECT_TRUE(db.query("select 1 from auth.one_time_codes where email = $1", {fresh}).empty());
}

TEST(Instances, AFullDiskIsNamedInTheLogAndAnsweredAsTheHostedServiceDoes) {
    // Creating and dropping the functions and the trigger needs a connection with more rights than
    // the server's own.
    const char* admin = env_or_null("PELLIWIG_TEST_ADMIN_DB");
    if (!have_database() || !admin) GTEST_SKIP() << "PELLIWIG_TEST_DB / _ADMIN_DB not set";
    Server srv;
    Db db(admin);
    // The message names a data file on purpose: the check for "base/" below shows that this detail
    // is kept from the client. The error code disk_full is SQLSTATE 53100.
    const char* raise =
        "raise exception 'could not extend file \"base/16384/2619\": No space left on device' "
        "using errcode = 'disk_full', hint = 'Check free disk space.';";
    // Create or replace lets the test run again after an earlier run that ended before its drops.
    // Inside the $$ quotes the single quotes of the raise statement need no doubling.
    db.query(std::string("create or replace function pelliwig_app.test_disk_full() returns void "
                         "language plpgsql as $$ begin ") +
             raise + " end $$");
    // Code requests for these addresses only, so that other tests go on meanwhile.
    db.query(std::string("create or replace function auth.test_disk_full() returns trigger "
                         "language plpgsql as $$ begin if new.email like 'diskfull-%' then ") +
             raise + " end if; return new; end $$");
    db.query(
        "create or replace trigger test_disk_full before insert or update on auth.one_time_codes "
        "for each row execute function auth.test_disk_full()");
    // The trigger is already in place, so this address takes the prefix "disk", which the pattern
    // diskfull-% does not match.
    json session = srv.sign_in(fresh_email("disk"));
    auto r = srv.call("POST", "/rest/v1/rpc/test_disk_full", session["access_token"], "{}");
    // The server reads the catalogue again at most once a second.
    for (int i = 0; i < 30 && r && r->status == 404; ++i) {
        // A 404 means the server does not know the new function yet. Thirty waits of 100 ms allow
        // about 3 seconds, well over the one second between reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        r = srv.call("POST", "/rest/v1/rpc/test_disk_full", session["access_token"], "{}");
    }
    int st = 0;
    json refused = srv.otp(fresh_email("diskfull"), st);
    // The drops come before the first assertion, because a failed ASSERT returns at once and would
    // leave them undone. The trigger goes first, since its function cannot be dropped while the
    // trigger depends on it.
    db.query("drop trigger test_disk_full on auth.one_time_codes");
    db.query("drop function auth.test_disk_full()");
    db.query("drop function pelliwig_app.test_disk_full()");

    ASSERT_TRUE(r);
    // The two routes report the same fault differently: the REST call gives 503 with the SQLSTATE
    // as its code, the code request 500 with a general error code.
    EXPECT_EQ(r->status, 503);
    json e = json::parse(r->body, nullptr, false);
    EXPECT_EQ(e["code"], "53100") << r->body;
    EXPECT_EQ(r->body.find("base/"), std::string::npos) << "no file names: " << r->body;
    EXPECT_EQ(st, 500) << refused.dump();
    EXPECT_EQ(refused["error_code"], "unexpected_failure");
    std::string log = srv.log();
    EXPECT_NE(log.find("SQLSTATE 53100, disk full"), std::string::npos) << log;
    // The database still answers when its disk is full, so the log must not put this down to a
    // lost connection.
    EXPECT_EQ(log.find("database unavailable"), std::string::npos) << log;
}

TEST(Instances, TokensAllowASmallClockDifferenceAndNoneFromTheFuture) {
    if (!have_database()) GTEST_SKIP() << "PELLIWIG_TEST_DB not set";
    Server srv;
    json s = srv.sign_in(fresh_email("clock"));
    std::string access = s["access_token"];
    // The payload lies between the first and the last dot. Starting from a real session's claims
    // leaves the two times as the sole difference between a case and a token the server issued.
    json claims = json::parse(*be::base64url_decode(
        access.substr(access.find('.') + 1, access.rfind('.') - access.find('.') - 1)));
    // Read once for all cases. The offsets of 10 seconds, two minutes and an hour leave room for
    // the seconds that the requests themselves take.
    std::int64_t now = std::time(nullptr);
    struct Case {
        const char* what;
        std::int64_t iat, exp;
        int status;
    } cases[] = {
        {"minted by an instance 10 s ahead", now + 10, now + 3610, 200},
        {"expired 10 s ago by this clock", now - 3610, now - 10, 200},
        {"minted by an instance an hour ahead", now + 3600, now + 7200, 401},
        {"expired two minutes ago", now - 3720, now - 120, 401},
    };
    for (auto& c : cases) {
        json forged = claims;
        forged["iat"] = c.iat;
        forged["exp"] = c.exp;
        // Signed with the server's own secret, so the signature holds and the times alone decide.
        std::string token = be::jwt_sign(forged, srv.secret());
        // Both the REST and the auth routes take access tokens, and they must agree on each case.
        EXPECT_EQ(srv.call("GET", "/rest/v1/settings?select=*", token)->status, c.status) << c.what;
        EXPECT_EQ(srv.call("GET", "/auth/v1/user", token)->status, c.status) << c.what;
    }
}

}  // namespace
