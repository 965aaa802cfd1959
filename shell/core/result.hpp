// Errors at the shell's edges are values: a result or the error's text.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace shell {

struct Error {
    std::string message;
};

template <typename T>
class Result {
  public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error e) : v_(std::move(e)) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    const std::string& error() const { return std::get<1>(v_).message; }

  private:
    std::variant<T, Error> v_;
};

struct Ok {};
using Outcome = Result<Ok>;

}  // namespace shell
