#include "core/desktop_exec.hpp"

namespace shell {

std::string desktop_exec_quote(const std::string& arg) {
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        // A literal percent sign would start a field code, even inside quotes.
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

std::string desktop_exec(const std::string& program, const std::vector<std::string>& args) {
    std::string exec;
    // GLib looks the program up as written, before "%%" becomes "%", and skips an entry whose
    // program it cannot find; as an argument of env the path is expanded first.
    if (program.find('%') != std::string::npos) exec = "env ";
    exec += desktop_exec_quote(program);
    for (const auto& a : args) exec += " " + a;  // our own fixed words, nothing to quote
    return exec;
}

}  // namespace shell
