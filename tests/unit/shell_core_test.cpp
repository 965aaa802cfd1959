/*
 * Checks shell helpers without opening a window: the framing of a hand-over and its delivery over
 * a Unix socket, tray lookup, Exec quoting, the memory of a maximised window and text cleaning.
 * The delivery cases mostly run against a Listener, a real socket that a helper thread answers or
 * that is left unanswered to provoke a time-out. Upper time bounds are far above the limits passed
 * in, which leaves slack for a slow machine.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "core/handoff.hpp"
#include "core/placement.hpp"
#include "core/resources.hpp"
#include "core/text.hpp"
#include "services/services.hpp"

TEST(Handoff, FramesWorkingDirectoryAndArgumentsEachAfterANul) {
    // The empty argument and the lone 0xff byte show that arguments travel as raw bytes, with no
    // UTF-8 check and nothing dropped.
    const shell::Handoff h{"/home/me", {"/usr/bin/pelliwig", "--background", "", "a b", "\xff"}};
    const auto payload = shell::encode_handoff_payload(h);
    // The length is spelled out because the text holds NULs: 9 bytes for the directory with its
    // NUL, then 18, 13, 1, 4 and 2 for the arguments, 47 in all.
    EXPECT_EQ(payload, std::string("\0/home/me\0/usr/bin/pelliwig\0--background\0\0a b\0\xff", 47));
    const auto back = shell::decode_handoff_payload(payload);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->cwd, h.cwd);
    EXPECT_EQ(back->args, h.args);

    const auto frame = shell::encode_handoff_frame(h);
    const auto* header = reinterpret_cast<const unsigned char*>(frame.data());
    // The header takes 8 bytes and carries the payload's length, so the payload starts at offset
    // 8.
    EXPECT_EQ(shell::decode_handoff_header(header), payload.size());
    EXPECT_EQ(frame.substr(8), payload);
}

TEST(Handoff, RefusesForeignOrOversizedMessages) {
    // The last four bytes are the length, lowest byte first, here 4; only the first byte makes
    // this header unacceptable.
    unsigned char wrong_kind[8] = {0x06, 0x06, 0, 0, 4, 0, 0, 0};
    EXPECT_FALSE(shell::decode_handoff_header(wrong_kind));
    unsigned char too_big[8] = {0x07, 0x06, 0, 0, 0xff, 0xff, 0xff, 0x7f};
    EXPECT_FALSE(shell::decode_handoff_header(too_big));
    unsigned char empty[8] = {0x07, 0x06, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(shell::decode_handoff_header(empty));
    // A launch at Linux's argument limit (6 MiB) still hands over.
    unsigned char at_arg_limit[8] = {0x07, 0x06, 0, 0, 0, 0, 0x60, 0};
    // 00 00 60 00 read lowest byte first is 0x600000, or 6291456 bytes.
    EXPECT_EQ(shell::decode_handoff_header(at_arg_limit), 6u << 20);
    EXPECT_FALSE(shell::decode_handoff_payload(""));
    EXPECT_FALSE(shell::decode_handoff_payload("no leading nul"));
    // A directory with no argument after it is still a valid payload, unlike an empty one.
    const auto only_cwd = shell::decode_handoff_payload(std::string("\0/tmp", 5));
    ASSERT_TRUE(only_cwd);
    EXPECT_TRUE(only_cwd->args.empty());
}

namespace {

// A listening Unix socket in a private directory; `backlog` connections wait unaccepted.
struct Listener {
    std::string dir, path;
    int fd = -1;
    // The socket is listening once the constructor returns, so a test can connect before its
    // helper thread reaches accept. EXPECT is used because the return inside ASSERT does not
    // compile in a constructor.
    explicit Listener(int backlog) {
        // mkdtemp fills in the X's in place, so it needs a writable array rather than a literal.
        char tmpl[] = "/tmp/pelliwig-handoff-XXXXXX";
        dir = mkdtemp(tmpl);
        path = dir + "/app-siw";
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(fd, backlog), 0);
    }
    // The socket file goes before the directory, as rmdir removes only an empty one.
    ~Listener() {
        close(fd);
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(HandOver, DeliversTheFrameAndWaitsForTheAnswer) {
    Listener l(4);
    const std::string frame = shell::encode_handoff_frame({"/home/me", {"pelliwig", "--x"}});
    std::string got;
    std::thread instance([&] {
        int c = accept(l.fd, nullptr, nullptr);
        char buf[256];
        // A stream socket may deliver the frame in pieces, so reading goes on until its full
        // length is in. End of stream or an error breaks out, or the loop would spin.
        while (got.size() < frame.size()) {
            ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        const char ack = 1;
        (void)!write(c, &ack, 1);
        close(c);
    });
    // EXPECT lets the test go on to join(); leaving early with the thread still joinable would end
    // the whole program.
    EXPECT_TRUE(shell::hand_over(l.path, frame, std::chrono::milliseconds(2000)));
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
        // 40 looks 25 ms apart take about a second, although the limit is 200 ms: the limit does
        // not shorten the search for a socket.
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
        // A hung instance whose queue is full: the connection itself times out.
        Listener l(0);
        // On Linux a backlog of 0 still lets one connection wait. This one takes that place, so
        // the connect inside hand_over finds the queue full.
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

namespace {
struct Menu : shell::Resource {
    const char* kind() const override { return "menu"; }
};
struct Counted : shell::TrayIcon {
    using TrayIcon::TrayIcon;
    int* closed;
    void close() override { ++*closed; }
};
}  // namespace

TEST(TrayLookup, FindsTheLiveIconWithTheExactIdOnly) {
    shell::ResourceTable resources;
    shell::TrayRegistry trays;
    EXPECT_EQ(shell::find_tray_icon_by_id(trays, resources, "pelliwig"), nullptr);

    int closed = 0;
    auto old_icon = std::make_shared<Counted>("pelliwig");
    old_icon->closed = &closed;
    const auto old_rid = resources.add(old_icon);
    trays.add("pelliwig", old_rid);
    const auto other = resources.add(std::make_shared<shell::TrayIcon>("Pelliwig"));
    trays.add("Pelliwig", other);
    const auto menu = resources.add(std::make_shared<Menu>());
    trays.add("pelliwig", menu);  // a number that does not hold a tray icon
    const auto live_rid = resources.add(std::make_shared<shell::TrayIcon>("pelliwig"));
    trays.add("pelliwig", live_rid);

    // Two live icons carry this id at this point; the one registered first wins.
    EXPECT_EQ(shell::find_tray_icon_by_id(trays, resources, "pelliwig"), old_icon);
    EXPECT_TRUE(resources.close(old_rid));
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(resources.close(old_rid));
    // The released icon is skipped, as is the entry holding a menu.
    EXPECT_EQ(shell::find_tray_icon_by_id(trays, resources, "pelliwig"), resources.get(live_rid));
    EXPECT_EQ(shell::find_tray_icon_by_id(trays, resources, "pelliwi"), nullptr);

    // The registry is left as it was, so the last lookup meets only numbers whose resources are
    // gone.
    resources.clear();
    EXPECT_EQ(resources.size(), 0u);
    EXPECT_EQ(shell::find_tray_icon_by_id(trays, resources, "pelliwig"), nullptr);
}

TEST(Autostart, ExecLineQuotesTheProgramPath) {
    EXPECT_EQ(shell::desktop_exec_quote("/opt/pelliwig/bin/pelliwig"),
              "\"/opt/pelliwig/bin/pelliwig\"");
    // Inside the quotes a backslash goes before the dollar sign, backtick, double quote and
    // backslash; the space needs no more than the quotes.
    EXPECT_EQ(shell::desktop_exec_quote("/home/a b/$x`\"\\"), "\"/home/a b/\\$x\\`\\\"\\\\\"");
    // A percent sign starts a field code in an Exec line, so a literal one is doubled.
    EXPECT_EQ(shell::desktop_exec_quote("/home/100%/pelliwig"), "\"/home/100%%/pelliwig\"");
}

TEST(MaximisedMemory, MaximisesAgainOnlyWhenSizeAndPlaceComeBack) {
    const shell::Rect maximised{0, 28, 1280, 996};
    struct Case {
        const char* name;
        // A size step uses only width and height, a position step only x and y; the other fields
        // are ignored.
        std::vector<std::pair<char, shell::Rect>> steps;  // 's' size, 'p' position
        bool maximise;
    };
    const std::vector<Case> cases = {
        {"restore puts back both", {{'s', maximised}, {'p', maximised}}, true},
        {"pop-up placements in between",
         {{'s', {0, 0, 372, 400}}, {'p', {908, 16, 0, 0}}, {'s', maximised}, {'p', maximised}},
         true},
        {"place back, other size", {{'s', {0, 0, 1280, 900}}, {'p', maximised}}, false},
        {"size back, other place", {{'s', maximised}, {'p', {5, 28, 0, 0}}}, false},
        {"size back, then another size",
         {{'s', maximised}, {'s', {0, 0, 372, 400}}, {'p', maximised}},
         false},
    };
    for (const auto& c : cases) {
        shell::MaximisedMemory m;
        m.left(maximised);
        // Each position step overwrites this, so the last one decides. In the pop-up case (908,
        // 16) answers false and keeps the memory, and (0, 28) then answers true.
        bool again = false;
        for (const auto& [kind, r] : c.steps) {
            if (kind == 's')
                m.size_set(r.width, r.height);
            else
                again = m.position_set(r.x, r.y);
        }
        EXPECT_EQ(again, c.maximise) << c.name;
    }
    shell::MaximisedMemory spent;
    spent.left(maximised);
    spent.size_set(1280, 996);
    EXPECT_TRUE(spent.position_set(0, 28));
    spent.size_set(1280, 996);
    EXPECT_FALSE(spent.position_set(0, 28)) << "the memory is spent once used";
    shell::MaximisedMemory forgotten;
    forgotten.left(maximised);
    forgotten.forget();
    forgotten.size_set(1280, 996);
    EXPECT_FALSE(forgotten.position_set(0, 28)) << "the user changed the state since";
}

// Each byte that is not part of valid UTF-8 becomes one U+FFFD (ef bf bd): ed a0 80 gives three
// and ff gives one, while the three bytes of the check mark pass unchanged.
TEST(DesktopText, DropsNulsAndMendsInvalidUtf8) {
    EXPECT_EQ(shell::desktop_text(std::string("a\0b", 3)), "ab");
    EXPECT_EQ(shell::desktop_text("Vozi says: \xe2\x9c\x93"), "Vozi says: \xe2\x9c\x93");
    // A lone surrogate as a page's JSON writer may encode it (CESU), and a stray byte.
    EXPECT_EQ(shell::desktop_text("x\xed\xa0\x80y"), "x\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdy");
    EXPECT_EQ(shell::desktop_text("\xff"), "\xef\xbf\xbd");
    EXPECT_EQ(shell::desktop_text(""), "");
}
