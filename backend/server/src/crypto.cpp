/*
 * Provides the encodings, digests, random codes and signed tokens, with raw bytes carried in
 * std::string. The token functions are built from the smaller ones: jwt_sign encodes and signs the
 * claims, and jwt_verify undoes this step by step, returning claims only when every check has
 * passed. A failing OpenSSL random or HMAC call throws, while malformed input to the decoder gives
 * nullopt.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <stdexcept>

namespace pelliwig::backend {
namespace {

std::string to_hex(const unsigned char* p, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// Gives the 32 raw digest bytes. The token functions encode these directly; hmac_sha256_hex turns
// them into hex text.
std::string hmac_raw(const std::string& key, const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &len))
        throw std::runtime_error("HMAC failed");
    return std::string(reinterpret_cast<char*>(md), len);
}

}  // namespace

std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    // Throws instead of returning, since the buffer would otherwise still hold its zero bytes.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        throw std::runtime_error("random source failed");
    return out;
}

std::string base64url_encode(const std::string& bytes) {
    // EVP_EncodeBlock writes four characters for each started group of three bytes and then a NUL,
    // which the extra 1 makes room for. One byte "f" needs 5: "Zg==" and the NUL; the result is
    // cut to "Zg".
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    while (!out.empty() && out.back() == '=') out.pop_back();
    std::replace(out.begin(), out.end(), '+', '-');
    std::replace(out.begin(), out.end(), '/', '_');
    return out;
}

// Accepts only the unpadded URL alphabet: '=', '+' and '/' are refused along with other
// punctuation and whitespace. A length of 4k + 1 is refused first because no byte count encodes to
// it.
std::optional<std::string> base64url_decode(const std::string& text) {
    if (text.size() % 4 == 1) return std::nullopt;
    std::string s = text;
    for (char& c : s) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
        else if (!std::isalnum(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    // Restores the padding that EVP_DecodeBlock expects: 2 characters get two '=', 3 get one, and
    // 4 get none through the outer % 4.
    std::size_t pad = (4 - s.size() % 4) % 4;
    s.append(pad, '=');
    std::string out(s.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(s.data()),
                            static_cast<int>(s.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as decoded zero bytes: "Zg==" reports 3, and taking off the
    // pad of 2 leaves the single byte "f".
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

std::string sha256(const std::string& data) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
    return std::string(reinterpret_cast<char*>(md), sizeof md);
}

std::string sha256_hex(const std::string& data) {
    std::string d = sha256(data);
    return to_hex(reinterpret_cast<const unsigned char*>(d.data()), d.size());
}

std::string hmac_sha256_hex(const std::string& key, const std::string& data) {
    std::string d = hmac_raw(key, data);
    return to_hex(reinterpret_cast<const unsigned char*>(d.data()), d.size());
}

// The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both. For
// equal sizes the time does not depend on where the contents differ.
bool equal_constant_time(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string random_code6() {
    // Rejection sampling keeps every code equally likely.
    constexpr std::uint32_t limit = 4294000000u;  // largest multiple of 1e6 below 2^32
    for (;;) {
        std::string b = random_bytes(4);
        std::uint32_t v = 0;
        // The cast matters where char is signed: a byte of 0x80 or more would otherwise extend its
        // sign over the bits already collected.
        for (char c : b) v = (v << 8) | static_cast<unsigned char>(c);
        if (v >= limit) continue;
        std::string code = std::to_string(v % 1000000);
        // Restores leading zeros: v = 3000042 leaves "42", which becomes "000042".
        return std::string(6 - code.size(), '0') + code;
    }
}

// 32 bytes encode to 43 characters once the padding is removed.
std::string random_token() { return base64url_encode(random_bytes(32)); }

// The signature covers the encoded header and payload with the dot between them, which is the same
// text jwt_verify hashes.
std::string jwt_sign(const nlohmann::json& claims, const std::string& secret) {
    static const std::string header = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
    std::string body = header + "." + base64url_encode(claims.dump());
    return body + "." + base64url_encode(hmac_raw(secret, body));
}

bool looks_like_jwt(const std::string& token) {
    return std::count(token.begin(), token.end(), '.') == 2;
}

// Each early return that sets no error reports malformed, the default of JwtResult. Callers must
// test claims, since error still says malformed on success.
JwtResult jwt_verify(const std::string& token, const std::string& secret, std::int64_t now) {
    JwtResult r;
    // The size limit comes before any decoding or hashing, which bounds the work one token can
    // cause.
    if (token.size() > 16384 || !looks_like_jwt(token)) return r;
    auto d1 = token.find('.');
    auto d2 = token.find('.', d1 + 1);
    auto header = base64url_decode(token.substr(0, d1));
    auto payload = base64url_decode(token.substr(d1 + 1, d2 - d1 - 1));
    auto sig = base64url_decode(token.substr(d2 + 1));
    if (!header || !payload || !sig) return r;
    auto h = nlohmann::json::parse(*header, nullptr, false);
    // The algorithm is fixed here, so a token cannot choose its own, such as "none".
    if (!h.is_object() || h.value("alg", "") != "HS256") return r;
    // Hashes the received text up to the second dot, not a re-encoding. The claims are parsed only
    // after this has matched.
    if (!equal_constant_time(*sig, hmac_raw(secret, token.substr(0, d2)))) {
        r.error = JwtError::bad_signature;
        return r;
    }
    auto c = nlohmann::json::parse(*payload, nullptr, false);
    if (!c.is_object()) return r;
    auto exp = c.find("exp");
    if (exp == c.end() || !exp->is_number()) return r;
    // With exp = 1000 and a leeway of 30, the token is accepted at now = 1029 and expired at now =
    // 1030.
    if (exp->get<double>() <= static_cast<double>(now - kClockLeeway)) {
        r.error = JwtError::expired;
        return r;
    }
    // Minted by an instance whose clock runs ahead: refused, or it would live that much longer.
    auto iat = c.find("iat");
    // iat is optional, but must be a number when present. With iat = 1000 the token is accepted
    // from now = 970 and refused at 969.
    if (iat != c.end()) {
        if (!iat->is_number()) return r;
        if (iat->get<double>() > static_cast<double>(now + kClockLeeway)) {
            r.error = JwtError::issued_in_future;
            return r;
        }
    }
    r.claims = std::move(c);
    return r;
}

// Checks the 8-4-4-4-12 shape with hex digits of either case; the version and variant digits are
// not looked at.
bool is_uuid(const std::string& s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (s[i] != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(s[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace pelliwig::backend
