// Pure pieces: tokens, codes, the query grammar, origin rules, the pace of refused codes.
#include <gtest/gtest.h>

#include <set>

#include "crypto.h"
#include "refusal_pace.h"
#include "request.h"
#include "rest_query.h"
#include "settings.h"

namespace be = pelliwig::backend;
using nlohmann::json;

TEST(Crypto, Base64urlRoundTripsEveryLength) {
    // Lengths 0 to 39 cover the empty string and all three remainders of a division by 3, where
    // the last group of characters differs in length.
    for (std::size_t n = 0; n < 40; ++n) {
        std::string bytes = be::random_bytes(n);
        std::string text = be::base64url_encode(bytes);
        // The URL alphabet has - and _ in place of + and /, and these tokens carry no = padding.
        EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
        auto back = be::base64url_decode(text);
        ASSERT_TRUE(back) << n;
        EXPECT_EQ(*back, bytes);
    }
    // A single character holds 6 bits, less than one byte, so "a" cannot be decoded. The others
    // contain characters outside the alphabet, the padding sign among them.
    for (std::string bad : {"a", "ab+c", "ab/c", "ab=c", "a b", "%%%%"})
        EXPECT_FALSE(be::base64url_decode(bad)) << bad;
}

TEST(Crypto, JwtVerifiesOnlyItsOwnUnexpiredHs256Tokens) {
    const std::string secret = "a-test-secret-that-is-long-enough-0123456789";
    // Small numbers serve as times because jwt_verify is handed the current time, so the test does
    // not depend on the clock.
    json claims = {{"sub", "u"}, {"exp", 2000}, {"role", "authenticated"}};
    std::string t = be::jwt_sign(claims, secret);
    auto ok = be::jwt_verify(t, secret, 1999);
    ASSERT_TRUE(ok.claims);
    EXPECT_EQ((*ok.claims)["sub"], "u");

    std::string payload = t.substr(t.find('.') + 1, t.rfind('.') - t.find('.') - 1);
    std::string forged_payload = be::base64url_encode(json{{"sub", "other"}, {"exp", 2000}}.dump());
    // The first token's header and signature are kept around another payload, so the signature no
    // longer fits what it should cover.
    std::string forged = t.substr(0, t.find('.')) + "." + forged_payload + t.substr(t.rfind('.'));
    // The last dot has nothing after it: a token that claims to need no signature. Like the HS512
    // one it must count as malformed, so the header's algorithm is judged and not just the
    // signature.
    std::string none = be::base64url_encode(R"({"alg":"none"})") + "." + payload + ".";
    std::string hs512 =
        be::base64url_encode(R"({"alg":"HS512"})") + "." + payload + t.substr(t.rfind('.'));
    struct Case {
        const char* name;
        std::string token;
        std::string secret;
        std::int64_t now;
        be::JwtError error;
    } cases[] = {
        {"expired beyond the clock leeway", t, secret, 2000 + be::kClockLeeway,
         be::JwtError::expired},
        {"other secret", t, secret + "x", 1000, be::JwtError::bad_signature},
        {"forged payload", forged, secret, 1000, be::JwtError::bad_signature},
        {"alg none", none, secret, 1000, be::JwtError::malformed},
        {"other alg", hs512, secret, 1000, be::JwtError::malformed},
        {"two parts", "a.b", secret, 1000, be::JwtError::malformed},
        {"not base64", "a!.b.c", secret, 1000, be::JwtError::malformed},
        {"empty", "", secret, 1000, be::JwtError::malformed},
    };
    // A refused token must give no claims at all, and the reason must be the exact one, so that an
    // expired token can be told from a bad one.
    for (auto& c : cases) {
        auto r = be::jwt_verify(c.token, c.secret, c.now);
        EXPECT_FALSE(r.claims) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
    }
    // Clocks of instances may differ a little: expiry and issue time allow for that, no more.
    EXPECT_TRUE(be::jwt_verify(t, secret, 2000 + be::kClockLeeway - 1).claims);
    std::string minted = be::jwt_sign({{"sub", "u"}, {"iat", 1000}, {"exp", 5000}}, secret);
    // At the issue side the edge itself is accepted: with iat 1000 the earliest good time is 1000
    // less the leeway, and one second before that is refused.
    EXPECT_TRUE(be::jwt_verify(minted, secret, 1000 - be::kClockLeeway).claims);
    auto ahead = be::jwt_verify(minted, secret, 1000 - be::kClockLeeway - 1);
    EXPECT_FALSE(ahead.claims) << "issued in the future beyond the leeway";
    EXPECT_EQ(ahead.error, be::JwtError::issued_in_future);
    // A token without an expiry is never accepted.
    EXPECT_FALSE(be::jwt_verify(be::jwt_sign(json{{"sub", "u"}}, secret), secret, 0).claims);
}

TEST(Crypto, CodesAreSixDigitsAndVary) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string c = be::random_code6();
        // The code is text, so one with leading zeros must still have all six digits.
        ASSERT_EQ(c.size(), 6u);
        ASSERT_EQ(c.find_first_not_of("0123456789"), std::string::npos) << c;
        seen.insert(c);
    }
    // Among 200 even draws from a million codes there are about 19900 pairs, so a repeat turns up
    // in roughly one run in fifty. Allowing up to nine repeats keeps chance from failing the test.
    EXPECT_GT(seen.size(), 190u);
}

TEST(RestQuery, InListsSplitLikeTheClientQuotesThem) {
    // No value means the text is not a list, which differs from an empty list: "()" gives no
    // items, and "(a,)" gives two, the second empty. Quotes protect commas and brackets, and a
    // backslash protects a quote. A bare bracket inside an item, or text after a closing quote,
    // spoils the whole list.
    struct Case {
        std::string in;
        std::optional<std::vector<std::string>> out;
    } cases[] = {
        {"(a,b)", std::vector<std::string>{"a", "b"}},
        {"()", std::vector<std::string>{}},
        {"(\"a,b\",c)", std::vector<std::string>{"a,b", "c"}},
        {"(\"x (y)\")", std::vector<std::string>{"x (y)"}},
        {"(\"q\\\"q\")", std::vector<std::string>{"q\"q"}},
        {"(a,)", std::vector<std::string>{"a", ""}},
        {"(1 2,☃)", std::vector<std::string>{"1 2", "☃"}},
        {"(a", std::nullopt},
        {"a,b", std::nullopt},
        {"(\"a)", std::nullopt},
        {"(\"a\"b)", std::nullopt},
        {"(a(b))", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(be::parse_in_list(c.in), c.out) << c.in;
}

TEST(RestQuery, FiltersAndListsParse) {
    be::RestQuery q;
    auto err = be::parse_rest_query({{"select", "day,wuggle"},
                                     {"user_id", "eq.abc.def"},
                                     {"day", "gte.2026-01-01"},
                                     {"id", "in.(1,\"2\")"},
                                     {"columns", "\"user_id\",\"day\""}},
                                    q);
    ASSERT_FALSE(err);
    EXPECT_FALSE(q.select_all);
    EXPECT_EQ(q.select, (std::vector<std::string>{"day", "wuggle"}));
    // Five parameters give three filters, kept in the order they came: select and columns have
    // their own fields and are not taken for column names.
    ASSERT_EQ(q.filters.size(), 3u);
    // Just the first dot separates the operator from the value, so "eq.abc.def" compares with
    // "abc.def".
    EXPECT_EQ(q.filters[0].values, std::vector<std::string>{"abc.def"});
    EXPECT_EQ(q.filters[1].op, "gte");
    // A quoted item and a bare one both end up as plain text, without the quotes.
    EXPECT_EQ(q.filters[2].values, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(*q.columns, (std::vector<std::string>{"user_id", "day"}));

    // Operators outside the supported set are refused with an error and not ignored, since a
    // dropped filter would widen the result. A value without an operator, an empty one and an
    // unclosed list fail alike.
    for (std::string bad : {"like.x", "neq.x", "not.eq.x", "x", "", "is.null", "in.(a"}) {
        be::RestQuery r;
        auto e = be::parse_rest_query({{"c", bad}}, r);
        ASSERT_TRUE(e) << bad;
        EXPECT_EQ(e->status, 400);
        EXPECT_EQ(e->code, "PGRST100");
    }
    be::RestQuery r;
    // An empty name between two commas is an error and is not skipped.
    EXPECT_TRUE(be::parse_rest_query({{"select", "a,,b"}}, r));
}

TEST(RestQuery, NamesBesideTheStarAreKeptForTheirCheck) {
    // The star sets a flag and is left out of the names, wherever it stands: "day,*,wuggle" gives
    // true with day and wuggle in that order. An embedded "users(*)" stays whole, and its inner
    // star does not count as one.
    struct Case {
        const char* select;
        bool all;
        std::vector<std::string> names;
    } cases[] = {
        {"*", true, {}},
        {"day,wuggle", false, {"day", "wuggle"}},
        {"*,users(*)", true, {"users(*)"}},
        {"users(*),*", true, {"users(*)"}},
        {"day,*,wuggle", true, {"day", "wuggle"}},
    };
    for (auto& c : cases) {
        // A fresh query for each case, so that no names carry over from the one before.
        be::RestQuery q;
        ASSERT_FALSE(be::parse_rest_query({{"select", c.select}}, q)) << c.select;
        EXPECT_EQ(q.select_all, c.all) << c.select;
        EXPECT_EQ(q.select, c.names) << c.select;
    }
}

TEST(RestQuery, OrderLimitAndOffsetParse) {
    be::RestQuery q;
    ASSERT_FALSE(be::parse_rest_query(
        {{"order", "day.asc,wuggle.desc.nullsfirst,id"}, {"limit", "50"}, {"offset", "100"}}, q));
    EXPECT_TRUE(q.filters.empty()) << "paging is no filter";
    ASSERT_EQ(q.order.size(), 3u);
    EXPECT_EQ(q.order[0].column, "day");
    EXPECT_TRUE(q.order[0].ascending);
    EXPECT_FALSE(q.order[1].ascending);
    // The three items show the forms an order item can take: a direction alone, a direction with a
    // place for nulls, and a bare column name.
    EXPECT_EQ(q.order[1].nulls_first, true);
    EXPECT_EQ(q.order[2].column, "id");
    EXPECT_FALSE(q.order[2].nulls_first);
    EXPECT_EQ(q.limit, 50);
    EXPECT_EQ(q.offset, 100);

    // The direction must come before the nulls word, and just one nulls word may follow. Limits
    // and offsets are plain digits, so a sign, an exponent and an empty value fail. The last
    // offset has twenty digits, more than 64 bits can hold, and must be refused rather than
    // wrapped or cut.
    for (auto [key, bad] :
         std::vector<std::pair<std::string, std::string>>{{"order", "day.up"},
                                                          {"order", "day.nullslast.asc"},
                                                          {"order", "day.asc.nullsfirst.nullslast"},
                                                          {"order", ""},
                                                          {"order", "day,,wuggle"},
                                                          {"limit", "-1"},
                                                          {"limit", "ten"},
                                                          {"limit", ""},
                                                          {"offset", "1e3"},
                                                          {"offset", "99999999999999999999"}}) {
        be::RestQuery r;
        auto e = be::parse_rest_query({{key, bad}}, r);
        ASSERT_TRUE(e) << key << "=" << bad;
        // Bad paging gets the same code as a bad filter.
        EXPECT_EQ(e->code, "PGRST100");
    }
}

TEST(RestQuery, PreferHeader) {
    // This header has a space after the comma and the next has none, with the two preferences the
    // other way round: neither spacing nor order may matter.
    auto p = be::parse_prefer("resolution=merge-duplicates, return=representation");
    EXPECT_EQ(p.resolution, be::Prefer::Resolution::merge);
    EXPECT_TRUE(p.representation);
    p = be::parse_prefer("return=minimal,resolution=ignore-duplicates");
    EXPECT_EQ(p.resolution, be::Prefer::Resolution::ignore);
    EXPECT_FALSE(p.representation);
    EXPECT_EQ(be::parse_prefer("").resolution, be::Prefer::Resolution::none);
    // p still holds the last header parsed into it, which asked for no count.
    EXPECT_FALSE(p.count);
    EXPECT_TRUE(be::parse_prefer("count=exact").count);
    // Both kinds of count set the same flag, so a planned count is not told apart from an exact
    // one here.
    EXPECT_TRUE(be::parse_prefer("return=minimal, count=planned").count);
}

TEST(RequestBody, RowsAndNestingAreCheckedWhileReading) {
    using be::BodyFault;
    // Builds arrays inside arrays: nest(2) is "[[]]". With 100000 levels a reader that recursed
    // without a limit could run out of stack, so the depth has to be checked during reading.
    auto nest = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // The limit in the loop below is 2 keys per row. A row is the body's own object or an object
    // directly inside its outer array. Three keys are therefore too many in "[{...}]" but pass in
    // "[[{...}]]", where the object lies one level deeper.
    struct Case {
        std::string body;
        BodyFault fault;
    } cases[] = {
        {R"({"a":1,"b":2})", BodyFault::none},
        {R"({"a":1,"b":2,"c":3})", BodyFault::row_too_wide},
        {R"({"a":1,"a":2,"a":3})", BodyFault::row_too_wide},  // a key named again counts again
        {R"([{"a":1},{"a":1,"b":2,"c":3}])", BodyFault::row_too_wide},
        {R"([{"a":1},{"a":1,"b":2}])", BodyFault::none},
        {R"({"a":{"x":1,"y":2,"z":3}})", BodyFault::none},  // a column's value is no row
        {R"([{"a":[{"x":1,"y":2,"z":3}]}])", BodyFault::none},
        {R"([[{"x":1,"y":2,"z":3}]])", BodyFault::none},
        {nest(be::kMaxBodyDepth), BodyFault::none},
        {nest(be::kMaxBodyDepth + 1), BodyFault::too_deep},
        {nest(100000), BodyFault::too_deep},
        {R"({"a":1,"b":)", BodyFault::invalid},
        {"", BodyFault::invalid},
    };
    for (const auto& c : cases) {
        // Starts as a fault, so that a result of none shows the call has set it.
        BodyFault fault = BodyFault::invalid;
        auto j = be::parse_request_json(c.body, 2, &fault);
        // Cut to 80 characters because the deepest body is 200000 characters long.
        EXPECT_EQ(fault, c.fault) << c.body.substr(0, 80);
        // A body with any fault yields a discarded value, so a caller cannot go on with half a
        // document.
        EXPECT_EQ(j.is_discarded(), c.fault != BodyFault::none) << c.body.substr(0, 80);
    }
    BodyFault fault = BodyFault::invalid;
    be::parse_request_json(R"({"a":1,"b":2,"c":3})", SIZE_MAX, &fault);
    EXPECT_EQ(fault, BodyFault::none) << "no limit unless one is given";
}

TEST(Settings, OriginPatterns) {
    // The three patterns stand for the three forms tested: any host of a scheme, any port of one
    // host, and one exact origin.
    std::vector<std::string> p = {"pelliwig://*", "http://127.0.0.1:*", "https://app.example"};
    struct Case {
        const char* origin;
        bool allowed;
    } cases[] = {
        {"pelliwig://localhost", true},
        {"pelliwig://app", true},
        {"http://127.0.0.1:5173", true},
        {"http://127.0.0.1", true},
        {"https://app.example", true},
        {"https://app.example:444", false},
        {"http://127.0.0.1.evil.example", false},
        {"http://127.0.0.1:80@evil", false},
        {"pelliwig://", false},
        {"pelliwig://x/y", false},
        {"null", false},
        {"", false},
        {"http://localhost:5173", false},
    };
    for (auto& c : cases) EXPECT_EQ(be::origin_allowed(p, c.origin), c.allowed) << c.origin;
}

TEST(RefusedCodePace, LearnsAWrongTrysWorkWithinFloorAndCapAndForgetsItWhileIdle) {
    using Pace = be::RefusedCodePace;
    using ms = Pace::Duration;
    // Times are passed in rather than read from the clock, so the test can move on by minutes
    // without sleeping.
    auto t = Pace::Clock::time_point{} + std::chrono::hours(1);
    // Records the same work several times at one instant, so nothing fades between the tries.
    auto learnt = [&](ms work, int times) {
        auto pace = std::make_unique<Pace>();
        for (int i = 0; i < times; ++i) pace->record(work, t);
        return pace;
    };
    EXPECT_EQ(Pace().wait(t), Pace::kFloor) << "nothing learnt yet";
    EXPECT_EQ(learnt(ms(1), 20)->wait(t), Pace::kFloor) << "work below the floor";

    auto steady = learnt(ms(20), 40);
    // After 40 tries of 20 ms the wait lies between 19 and 25 ms: close to the real work, with a
    // margin of less than 5 ms.
    EXPECT_GT(steady->wait(t), ms(19));
    EXPECT_LT(steady->wait(t), ms(25)) << "a steady cost needs little margin";

    // Stalled commits (the database busy with another account's writes) teach the cap at most.
    auto stalled = learnt(ms(6500), 40);
    EXPECT_EQ(stalled->wait(t), Pace::kCap);
    EXPECT_LE(learnt(ms(20), 40)->wait(t), Pace::kCap);

    // While no wrong tries come, the wait falls back to the floor.
    ms half = stalled->wait(t + Pace::kHalfLife);
    EXPECT_LT(half, Pace::kCap);
    EXPECT_GT(half, Pace::kFloor);
    EXPECT_LT(stalled->wait(t + std::chrono::minutes(3)), Pace::kFloor + ms(0.1));

    // One stalled try after a calm spell moves the wait, within the cap.
    auto calm = learnt(ms(6), 40);
    ms before = calm->wait(t);
    // Forty tries of 6 ms must not outweigh a new one of 6.5 seconds so far that the wait stays
    // put.
    calm->record(ms(6500), t);
    EXPECT_GT(calm->wait(t), before);
    EXPECT_LE(calm->wait(t), Pace::kCap);
}
