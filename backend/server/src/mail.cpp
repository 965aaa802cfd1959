/*
 * Builds one plain-text message and either stores it as a file in the outbox, when no SMTP URL is
 * set, or hands it to libcurl, which pulls the text through read_upload while the transfer runs.
 * Both ways block the calling thread until they are done, the relay for at most 20 seconds, and
 * give back an error text or nothing.
 */
#include "mail.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>

#include "crypto.h"

namespace pelliwig::backend {

namespace {

std::string rfc2822_date() {
    char buf[64];
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return buf;
}

std::string address_of(const std::string& from) {
    auto lt = from.find('<');
    // The search starts at the opening bracket, so a stray closing one before it does no harm:
    // "Name <x>" gives "x", and text without a pair comes back whole.
    auto gt = from.find('>', lt == std::string::npos ? 0 : lt);
    if (lt != std::string::npos && gt != std::string::npos) return from.substr(lt + 1, gt - lt - 1);
    return from;
}

struct Upload {
    std::string data;
    std::size_t pos = 0;
};

size_t read_upload(char* out, size_t size, size_t n, void* user) {
    auto* u = static_cast<Upload*>(user);
    // Hands out at most what is left. At the end this is 0, which tells libcurl that the upload is
    // complete.
    size_t len = std::min(size * n, u->data.size() - u->pos);
    std::memcpy(out, u->data.data() + u->pos, len);
    u->pos += len;
    return len;
}

}  // namespace

std::optional<std::string> send_mail(const Settings& s, const Mail& m) {
    // Addresses were validated (no white space), so they cannot add header lines.
    std::string text = "Date: " + rfc2822_date() + "\r\nFrom: " + s.mail_from + "\r\nTo: " + m.to +
                       "\r\nSubject: " + m.subject +
                       "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8"
                       "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    // Mail lines must end in CR LF, while the body is expected with bare line feeds.
    for (char c : m.body) {
        if (c == '\n')
            text += "\r\n";
        else
            text += c;
    }

    if (s.smtp_url.empty()) {
        ::mkdir(s.outbox.c_str(), 0700);
        ::chmod(s.outbox.c_str(), 0700);
        char name[64];
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
        // Zero-padded milliseconds make the names sort by time, and the random part separates
        // mails of the same millisecond. Should a name still exist, O_EXCL below fails rather than
        // overwrite it.
        std::snprintf(name, sizeof name, "%016lld-%s.eml", static_cast<long long>(ms),
                      sha256_hex(random_bytes(8)).substr(0, 12).c_str());
        std::string path = s.outbox + "/" + name;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return "cannot write to the outbox";
        bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        // close() stands first so that it runs even after a failed write; its own error counts as
        // a failure too.
        ok = ::close(fd) == 0 && ok;
        if (!ok) return "cannot write to the outbox";
        return std::nullopt;
    }

    CURL* curl = curl_easy_init();
    if (!curl) return "mail client unavailable";
    Upload up{text, 0};
    curl_slist* rcpt = curl_slist_append(nullptr, ("<" + m.to + ">").c_str());
    curl_easy_setopt(curl, CURLOPT_URL, s.smtp_url.c_str());
    // libcurl copies string options, so this temporary may go. The recipient list and the Upload
    // are not copied and must live until the transfer returns.
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, ("<" + address_of(s.mail_from) + ">").c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_upload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &up);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
    // many threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (!s.smtp_user.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, s.smtp_user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, s.smtp_password.c_str());
    }
    CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) return std::string("mail relay failed: ") + curl_easy_strerror(rc);
    return std::nullopt;
}

}  // namespace pelliwig::backend
