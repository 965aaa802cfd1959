/*
 * Turns decoded query parameters and the Prefer header into plain structs, checking the form of
 * names and values but not whether a table has them. parse_rest_query walks the parameters in
 * order: name lists go to parse_name_list, order, limit and offset to parse_paging, and an
 * unrecognised key becomes a column filter. The small parsers report bad text as nullopt, which is
 * turned into a QueryError with status 400. Parsing stops at the first error, so the RestQuery may
 * then be partly filled and should not be used.
 */
#include "rest_query.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace pelliwig::backend {
namespace {

// Strips spaces and tabs, no other blanks. Text made of nothing else must return early, because
// substr would throw when given npos.
std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// limit= and offset=: plain decimal digits only.
std::optional<long long> parse_count(const std::string& text) {
    // Eighteen digits fit in a signed 64-bit integer, whose maximum has nineteen, so stoll cannot
    // overflow here. The digit test also refuses "-1" and " 5", which stoll would accept.
    if (text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    return std::stoll(text);
}

// The paging and ordering parameters of a read; false when `key` is none of them.
bool parse_paging(const std::string& key, const std::string& value, RestQuery& out,
                  std::optional<QueryError>& error) {
    if (key == "order") {
        auto terms = parse_order(value);
        if (!terms)
            error = QueryError{400, "PGRST100", "failed to parse order (" + value + ")",
                               "expected column[.asc|.desc][.nullsfirst|.nullslast], ..."};
        else
            out.order = std::move(*terms);
        // True means the key was recognised, even when its value was bad, so the caller has to
        // look at `error` too. Returning false would send the parameter on to be read as a filter.
        return true;
    }
    if (key != "limit" && key != "offset") return false;
    auto n = parse_count(value);
    if (!n)
        error = QueryError{400, "PGRST100", "failed to parse " + key + " parameter (" + value + ")",
                           "expected a whole number of rows"};
    else if (key == "limit")
        out.limit = *n;
    else
        out.offset = *n;
    return true;
}

}  // namespace

// Splits at commas outside double quotes and drops the quotes: "a,b",c gives a,b and c.
std::vector<std::string> parse_name_list(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            // A doubled quote inside quotes stands for one literal quote. Both characters are
            // consumed here, since the second would otherwise end the quoted part.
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
    // No comma follows the last name, so it is pushed here. Empty text therefore yields one empty
    // name, not an empty list, and that is how an empty select= comes to be refused.
    out.push_back(trim(cur));
    return out;
}

std::optional<std::vector<OrderTerm>> parse_order(const std::string& text) {
    std::vector<OrderTerm> out;
    for (const auto& item : parse_name_list(text)) {
        std::vector<std::string> parts;
        std::stringstream ss(item);
        for (std::string part; std::getline(ss, part, '.');) parts.push_back(part);
        // An empty item gives no parts at all, because getline finds nothing to read; ".desc"
        // gives an empty first part. Both lack a column.
        if (parts.empty() || parts.size() > 3 || parts[0].empty()) return std::nullopt;
        OrderTerm term{parts[0], true, std::nullopt};
        for (std::size_t i = 1; i < parts.size(); ++i) {
            const auto& m = parts[i];
            // A direction may stand only right after the column, and the nulls rule may be given
            // once. So "day.nullslast" passes, while "day.nullslast.desc" and
            // "day.nullsfirst.nullslast" are refused.
            if (i == 1 && (m == "asc" || m == "desc"))
                term.ascending = m == "asc";
            else if (!term.nulls_first && (m == "nullsfirst" || m == "nullslast"))
                term.nulls_first = m == "nullsfirst";
            else
                return std::nullopt;
        }
        out.push_back(std::move(term));
    }
    return out;
}

std::optional<std::vector<std::string>> parse_in_list(const std::string& text) {
    // The length test comes first because front and back need a non-empty string and size() - 2
    // must not wrap round.
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') return std::nullopt;
    std::string inner = text.substr(1, text.size() - 2);
    std::vector<std::string> out;
    // "()" is a list of no items, which differs from a list holding one empty item.
    if (inner.empty()) return out;
    std::size_t i = 0;
    for (;;) {
        std::string item;
        if (i < inner.size() && inner[i] == '"') {
            ++i;
            bool closed = false;
            while (i < inner.size()) {
                char c = inner[i++];
                // A backslash takes the next character as it is, so \" adds a quote to the item
                // instead of closing it.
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
            // After the closing quote only a comma or the end may follow; ("a"b) is refused.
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
            // select_all starts out true, so it is cleared before the names are read. A repeated
            // select replaces the earlier one.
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
        } else if (std::optional<QueryError> error; parse_paging(key, value, out, error)) {
            if (error) return error;
        } else {
            // The value splits at its first dot, so "eq.1.5" compares with "1.5". Without a dot
            // the operator is empty and refused, which keeps dot + 1 below from being reached with
            // npos.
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
            // Filters pile up, so the same column may appear more than once.
            out.filters.push_back(std::move(f));
        }
    }
    return std::nullopt;
}

// Unknown preferences are skipped without an error. When two tokens set the same field, the later
// one wins.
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
        else if (item == "count=exact" || item == "count=planned" || item == "count=estimated")
            p.count = true;
    }
    return p;
}

}  // namespace pelliwig::backend
