// Tokens and hashes, all on OpenSSL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace pelliwig::backend {

std::string random_bytes(std::size_t n);
std::string base64url_encode(const std::string& bytes);
std::optional<std::string> base64url_decode(const std::string& text);
std::string sha256(const std::string& data);  // raw digest
std::string sha256_hex(const std::string& data);
std::string hmac_sha256_hex(const std::string& key, const std::string& data);
bool equal_constant_time(const std::string& a, const std::string& b);

// Six decimal digits, uniform, from the cryptographic random source.
std::string random_code6();
// 256 random bits as base64url text.
std::string random_token();

std::string jwt_sign(const nlohmann::json& claims, const std::string& secret);

enum class JwtError { malformed, bad_signature, expired, issued_in_future };
struct JwtResult {
    std::optional<nlohmann::json> claims;
    JwtError error = JwtError::malformed;
};
// Seconds by which the clocks of the server instances that share a token secret may differ.
inline constexpr std::int64_t kClockLeeway = 30;
// Accepts only HS256 signed with the secret, not expired at now (unix seconds) and not issued
// after it, each within the clock leeway.
JwtResult jwt_verify(const std::string& token, const std::string& secret, std::int64_t now);
// Three dot-separated parts: worth verifying at all.
bool looks_like_jwt(const std::string& token);

bool is_uuid(const std::string& s);

}  // namespace pelliwig::backend
