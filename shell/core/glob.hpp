// Window-label patterns of the grant: "*" any run of characters, "?" one; all else literal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell {

class Glob {
  public:
    // Nothing for a pattern that cannot be compiled (an empty one).
    static std::optional<Glob> compile(std::string_view pattern);
    bool matches(std::string_view text) const;
    const std::string& pattern() const { return pattern_; }

  private:
    explicit Glob(std::string pattern) : pattern_(std::move(pattern)) {}
    std::string pattern_;
};

}  // namespace shell
