// The data API's query grammar: select lists, column lists, filters and the Prefer header.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelliwig::backend {

struct Filter {
    std::string column;
    std::string op;  // "eq", "gte" or "in"
    std::vector<std::string> values;
};

// One key of order=, e.g. "day.desc.nullslast".
struct OrderTerm {
    std::string column;
    bool ascending = true;
    std::optional<bool> nulls_first;  // the database's default when unset
};

struct RestQuery {
    bool select_all = true;           // "*" was asked for (or no select at all)
    std::vector<std::string> select;  // the other names asked for, beside "*" or not
    std::optional<std::vector<std::string>> columns;
    std::optional<std::vector<std::string>> on_conflict;
    std::vector<Filter> filters;
    std::vector<OrderTerm> order;
    std::optional<long long> limit;
    long long offset = 0;
};

struct QueryError {
    int status = 400;
    std::string code = "PGRST100";
    std::string message;
    std::string details;
};

// Parses decoded query parameters; the first problem found is returned as an error.
std::optional<QueryError> parse_rest_query(
    const std::vector<std::pair<std::string, std::string>>& params, RestQuery& out);

// "day.asc,wuggle" -> day ascending, wuggle ascending; nullopt when a term is not of that form.
std::optional<std::vector<OrderTerm>> parse_order(const std::string& text);

// "(a,"b,c",d)" -> a | b,c | d. Quoted items may hold commas, parentheses and \" escapes.
std::optional<std::vector<std::string>> parse_in_list(const std::string& text);

// A comma-separated list of names, each optionally in double quotes.
std::vector<std::string> parse_name_list(const std::string& text);

struct Prefer {
    enum class Resolution { none, merge, ignore } resolution = Resolution::none;
    bool representation = false;
    bool count = false;  // count=exact (planned and estimated are counted exactly too)
};
Prefer parse_prefer(const std::string& header);

}  // namespace pelliwig::backend
