#include "rest_query.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace pelliwig::backend {
namespace {

std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

}  // namespace

std::vector<std::string> parse_name_list(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
                cur += '"';
                ++i;
            } else {
                quoted = !quoted;
            }
        } else if (c == ',' && !quoted) {
            out.push_back(trim(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(trim(cur));
    return out;
}

std::optional<std::vector<std::string>> parse_in_list(const std::string& text) {
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') return std::nullopt;
    std::string inner = text.substr(1, text.size() - 2);
    std::vector<std::string> out;
    if (inner.empty()) return out;
    std::size_t i = 0;
    for (;;) {
        std::string item;
        if (i < inner.size() && inner[i] == '"') {
            ++i;
            bool closed = false;
            while (i < inner.size()) {
                char c = inner[i++];
                if (c == '\\' && i < inner.size()) {
                    item += inner[i++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    item += c;
                }
            }
            if (!closed) return std::nullopt;
            if (i < inner.size() && inner[i] != ',') return std::nullopt;
        } else {
            while (i < inner.size() && inner[i] != ',') {
                if (inner[i] == '"' || inner[i] == '(' || inner[i] == ')') return std::nullopt;
                item += inner[i++];
            }
        }
        out.push_back(item);
        if (i >= inner.size()) break;
        ++i;  // the comma
        if (i >= inner.size()) {
            out.emplace_back();  // trailing comma: an empty last item
            break;
        }
    }
    return out;
}

std::optional<QueryError> parse_rest_query(
    const std::vector<std::pair<std::string, std::string>>& params, RestQuery& out) {
    for (const auto& [key, value] : params) {
        if (key == "select") {
            out.select_all = false;
            out.select.clear();
            for (auto& n : parse_name_list(value)) {
                if (n.empty())
                    return QueryError{400, "PGRST100",
                                      "failed to parse select parameter (" + value + ")", ""};
                // Names beside "*" are kept too: each is checked against the table, so an embed
                // or an unknown name is refused wherever it stands rather than dropped.
                if (n == "*")
                    out.select_all = true;
                else
                    out.select.push_back(n);
            }
        } else if (key == "columns") {
            auto names = parse_name_list(value);
            for (auto& n : names)
                if (n.empty())
                    return QueryError{400, "PGRST100",
                                      "failed to parse columns parameter (" + value + ")", ""};
            out.columns = names;
        } else if (key == "on_conflict") {
            auto names = parse_name_list(value);
            for (auto& n : names)
                if (n.empty())
                    return QueryError{400, "PGRST100",
                                      "failed to parse on_conflict parameter (" + value + ")", ""};
            out.on_conflict = names;
        } else if (key == "apikey") {
            continue;  // the key may travel as a parameter; it is no filter
        } else {
            auto dot = value.find('.');
            std::string op = dot == std::string::npos ? "" : value.substr(0, dot);
            if (op != "eq" && op != "gte" && op != "in")
                return QueryError{400, "PGRST100",
                                  "\"failed to parse filter (" + value + ")\" (line 1, column 1)",
                                  "unknown or unsupported operator"};
            Filter f{key, op, {}};
            std::string v = value.substr(dot + 1);
            if (op == "in") {
                auto items = parse_in_list(v);
                if (!items)
                    return QueryError{400, "PGRST100", "failed to parse filter (" + value + ")",
                                      "expected a list like (a,\"b c\")"};
                f.values = std::move(*items);
            } else {
                f.values.push_back(v);
            }
            out.filters.push_back(std::move(f));
        }
    }
    return std::nullopt;
}

Prefer parse_prefer(const std::string& header) {
    Prefer p;
    std::stringstream ss(header);
    std::string item;
    while (std::getline(ss, item, ',')) {
        item = trim(item);
        if (item == "resolution=merge-duplicates")
            p.resolution = Prefer::Resolution::merge;
        else if (item == "resolution=ignore-duplicates")
            p.resolution = Prefer::Resolution::ignore;
        else if (item == "return=representation")
            p.representation = true;
        else if (item == "return=minimal" || item == "return=headers-only")
            p.representation = false;
    }
    return p;
}

}  // namespace pelliwig::backend
