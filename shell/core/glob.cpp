/*
 * Matches a whole text against a wildcard pattern in one loop, without recursion.
 */
#include "core/glob.hpp"

namespace shell {

std::optional<Glob> Glob::compile(std::string_view pattern) {
    if (pattern.empty()) return std::nullopt;
    return Glob(std::string(pattern));
}

bool Glob::matches(std::string_view text) const {
    // Iterative wildcard match with one back-track point.
    std::size_t p = 0, t = 0, star = std::string::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern_.size() && (pattern_[p] == '?' || pattern_[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern_.size() && pattern_[p] == '*') {
            star = p++;
            // The star first takes nothing; mark is where its run would grow.
            mark = t;
        } else if (star != std::string::npos) {
            // On a mismatch the latest star takes one more character and the rest is retried:
            // "a*c" finds the last "c" of "abcc" this way.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern_.size() && pattern_[p] == '*') ++p;
    return p == pattern_.size();
}

}  // namespace shell
