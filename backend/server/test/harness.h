// Starts a private pelliwig-backend against the test database and talks to it over HTTP.
// The suite script provides the database (PELLIWIG_TEST_DB as the server's role,
// PELLIWIG_TEST_ADMIN_DB as the owner for checks behind the API).
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto.h"

extern char** environ;

namespace pelliwig::test {

using json = nlohmann::json;
inline const std::string kKey = "sb_publishable_pelliwig_local_development_key0";

inline const char* env_or_null(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

inline int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// Unique addresses so tests never share an account or a rate-limit bucket.
inline std::string fresh_email(const std::string& tag) {
    return tag + "-" + backend::sha256_hex(backend::random_bytes(8)).substr(0, 12) + "@example.com";
}

class Server {
  public:
    explicit Server(std::map<std::string, std::string> extra = {}) {
        char tmpl[] = "/tmp/pelliwig-backend-test.XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        outbox_ = dir_ + "/outbox";
        secret_ = backend::base64url_encode(backend::random_bytes(48));
        std::ofstream(dir_ + "/secret") << secret_;
        port_ = free_port();
        std::map<std::string, std::string> env = {
            {"PELLIWIG_BACKEND_DB", std::getenv("PELLIWIG_TEST_DB")},
            {"PELLIWIG_BACKEND_JWT_SECRET_FILE", dir_ + "/secret"},
            {"PELLIWIG_BACKEND_PUBLIC_KEY", kKey},
            {"PELLIWIG_BACKEND_OUTBOX", outbox_},
            {"PELLIWIG_BACKEND_PORT", std::to_string(port_)},
            {"PELLIWIG_BACKEND_DB_POOL", "4"},
            {"PELLIWIG_BACKEND_HTTP_THREADS", "8"},
            {"PELLIWIG_BACKEND_OTP_MIN_INTERVAL", "0"},
            {"PELLIWIG_BACKEND_OTP_PER_CLIENT_PER_HOUR", "10000"},
            {"PELLIWIG_BACKEND_VERIFY_PER_CLIENT_PER_HOUR", "10000"},
        };
        for (auto& [k, v] : extra) env["PELLIWIG_BACKEND_" + k] = v;
        std::vector<std::string> strings;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("PELLIWIG_BACKEND_", 0) != 0) strings.push_back(*e);
        for (auto& [k, v] : env) strings.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& s : strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string bin = PELLIWIG_BACKEND_BIN;
        char* argv[] = {bin.data(), nullptr};
        // The server's log goes to a file the test can read.
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 2, (dir_ + "/server.log").c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (posix_spawn(&pid_, bin.c_str(), &files, nullptr, argv, envp.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&files);
        for (int i = 0; i < 600 && pid_; ++i) {
            httplib::Client c("127.0.0.1", port_);
            if (auto r = c.Get("/auth/v1/health"); r && r->status == 200) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ADD_FAILURE() << "the backend did not start: " << log();
    }
    ~Server() {
        if (pid_) {
            ::kill(pid_, SIGTERM);
            int st = 0;
            ::waitpid(pid_, &st, 0);
        }
        std::filesystem::remove_all(dir_);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // CPU time the server has used so far, in clock ticks.
    long cpu_ticks() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string f;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> f; ++i) {
            if (i == 14) utime = std::stol(f);
            if (i == 15) stime = std::stol(f);
        }
        return utime + stime;
    }
    // Sends SIGTERM; true when the server has ended within the time.
    bool stop_within(int timeout_ms) {
        if (!pid_) return true;
        ::kill(pid_, SIGTERM);
        for (int waited = 0; waited < timeout_ms; waited += 20) {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = 0;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // What the server has written to its log so far.
    std::string log() const {
        std::ifstream in(dir_ + "/server.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string& secret() const { return secret_; }
    const std::string& outbox() const { return outbox_; }

    // The newest mail to the address, or the empty text.
    std::string mail_to(std::string email) const {
        std::transform(email.begin(), email.end(), email.begin(), ::tolower);
        std::vector<std::string> names;
        if (DIR* d = ::opendir(outbox_.c_str())) {
            while (auto* e = ::readdir(d))
                if (e->d_name[0] != '.') names.emplace_back(e->d_name);
            ::closedir(d);
        }
        std::sort(names.rbegin(), names.rend());
        for (auto& n : names) {
            std::ifstream in(outbox_ + "/" + n);
            std::stringstream ss;
            ss << in.rdbuf();
            if (ss.str().find("\r\nTo: " + email + "\r\n") != std::string::npos) return ss.str();
        }
        return "";
    }
    std::string code_for(const std::string& email) const {
        std::smatch m;
        std::string mail = mail_to(email);
        if (std::regex_search(mail, m, std::regex("code is ([0-9]{6})"))) return m[1];
        return "";
    }

    httplib::Result call(const std::string& method, const std::string& path,
                         const std::string& token = "", const std::string& body = "",
                         httplib::Headers extra = {}) const {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(20);
        c.set_url_encode(false);  // paths are written encoded, as the client library sends them
        httplib::Headers h = {{"apikey", kKey},
                              {"Authorization", "Bearer " + (token.empty() ? kKey : token)},
                              {"Accept-Profile", "pelliwig_app"},
                              {"Content-Profile", "pelliwig_app"}};
        for (auto& [k, v] : extra) {
            h.erase(k);
            if (!v.empty()) h.emplace(k, v);
        }
        if (method == "GET") return c.Get(path, h);
        if (method == "DELETE") return c.Delete(path, h, body, "application/json");
        if (method == "OPTIONS") return c.Options(path, h);
        return c.Post(path, h, body, "application/json");
    }

    json otp(const std::string& email, int& status, json extra = json::object(),
             const std::string& query = "") const {
        json body = {{"email", email}, {"data", {{"app", "pelliwig_app"}}}, {"create_user", true}};
        body.update(extra);
        auto r = call("POST", "/auth/v1/otp" + query, "", body.dump());
        status = r ? r->status : 0;
        return r ? json::parse(r->body, nullptr, false) : json();
    }
    json verify(const std::string& email, const std::string& code, int& status) const {
        auto r = call("POST", "/auth/v1/verify", "",
                      json{{"email", email}, {"token", code}, {"type", "email"}}.dump());
        status = r ? r->status : 0;
        return r ? json::parse(r->body, nullptr, false) : json();
    }
    // Signs up or in; returns the session.
    json sign_in(const std::string& email) const {
        int st = 0;
        otp(email, st);
        EXPECT_EQ(st, 200);
        json s = verify(email, code_for(email), st);
        EXPECT_EQ(st, 200) << s.dump();
        return s;
    }
    json refresh(const std::string& token, int& status) const {
        auto r = call("POST", "/auth/v1/token?grant_type=refresh_token", "",
                      json{{"refresh_token", token}}.dump());
        status = r ? r->status : 0;
        return r ? json::parse(r->body, nullptr, false) : json();
    }

  private:
    std::string dir_, outbox_, secret_;
    int port_ = 0;
    pid_t pid_ = 0;
};

// A connection to the server on loopback that speaks raw bytes, for requests no well-behaved
// client library would send.
class RawConnection {
  public:
    explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawConnection() { ::close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    bool connected() const { return connected_; }

    // Sends the bytes unless the server has already answered (or closed); false then.
    bool send(const std::string& bytes) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) return false;
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Sends the head, then the piece `times` times, stopping as soon as the server answers.
    void send_repeated(const std::string& head, const std::string& piece, std::size_t times) {
        if (!send(head)) return;
        for (std::size_t i = 0; i < times; ++i)
            if (!send(piece)) return;
    }
    // The status of the server's answer, 0 when none came within the time.
    int status(int timeout_ms = 10000) {
        Read r = receive(timeout_ms, [](const std::string& got) {
            return got.find("\r\n") != std::string::npos;
        });
        if (r.timed_out || r.got.rfind("HTTP/1.1 ", 0) != 0 || r.got.size() < 12) return 0;
        return std::atoi(r.got.substr(9, 3).c_str());
    }
    // Everything the server sends until it closes the connection (or the time is up).
    std::string until_closed(int timeout_ms) { return receive(timeout_ms).got; }
    // True when the server has closed the connection (read end of stream) within the time.
    bool closed_within(int timeout_ms) { return receive(timeout_ms).closed; }

  private:
    struct Read {
        std::string got;
        bool closed = false;     // the server ended the stream (or the read failed)
        bool timed_out = false;  // the time was up first
    };
    // Reads until `enough` holds for what came, the connection closes or the time is up.
    Read receive(int timeout_ms, const std::function<bool(const std::string&)>& enough = nullptr) {
        Read r;
        char buf[4096];
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!enough || !enough(r.got)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                r.timed_out = true;
                break;
            }
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                r.closed = true;
                break;
            }
            r.got.append(buf, static_cast<std::size_t>(n));
        }
        return r;
    }

    int fd_;
    bool connected_ = false;
};

// Sends the raw request from a child process running as the given user id, so that the server
// sees another local client; answers the whole answer ("" when none came). Needs root.
inline std::string answer_as_user(uid_t uid, int port, const std::string& request) {
    int fds[2];
    if (::pipe(fds) != 0) return "";
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string got;
        if (::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0) {
            RawConnection c(port);
            if (c.connected() && c.send(request)) got = c.until_closed(10000);
        }
        if (::write(fds[1], got.data(), got.size()) < 0) _exit(1);
        _exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    return got;
}

// A user id no account on this machine has, so that its requests are a client of their own.
inline uid_t unused_uid() {
    return 200000 + static_cast<uid_t>(backend::random_bytes(2)[0] & 0xff) * 256 +
           static_cast<uid_t>(backend::random_bytes(1)[0] & 0xff);
}

// Direct database access for checks and for setting up states the API cannot make quickly.
class Db {
  public:
    explicit Db(const char* conninfo) : c_(PQconnectdb(conninfo)) {}
    ~Db() { PQfinish(c_); }
    bool ok() const { return PQstatus(c_) == CONNECTION_OK; }
    std::vector<std::vector<std::string>> query(const std::string& sql,
                                                const std::vector<std::string>& params = {}) {
        std::vector<const char*> v;
        for (auto& p : params) v.push_back(p.c_str());
        PGresult* r = PQexecParams(c_, sql.c_str(), static_cast<int>(v.size()), nullptr, v.data(),
                                   nullptr, nullptr, 0);
        std::vector<std::vector<std::string>> rows;
        auto st = PQresultStatus(r);
        EXPECT_TRUE(st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) << PQresultErrorMessage(r);
        for (int i = 0; i < PQntuples(r); ++i) {
            rows.emplace_back();
            for (int j = 0; j < PQnfields(r); ++j) rows.back().push_back(PQgetvalue(r, i, j));
        }
        PQclear(r);
        return rows;
    }

  private:
    PGconn* c_;
};

}  // namespace pelliwig::test
