// How a request under the page's origin becomes an embedded file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/shell_context.hpp"

namespace shell {

// Drops query and fragment and one trailing "/", decodes percent escapes as UTF-8 (invalid
// sequences become U+FFFD), maps "" to "index.html", and brings the result to "/a/b" form.
std::string reduce_request_path(std::string_view raw_path);

struct ServedAsset {
    std::string path;  // the table path that answered
    std::vector<std::uint8_t> bytes;
    std::string mime_type;
};

// The table path that answers: the path, then path + ".html", then path + "/index.html", then
// "index.html".
std::optional<std::string> resolve_asset_path(const AssetProvider& assets,
                                              std::string_view raw_path);

// The file that answers, read.
std::optional<ServedAsset> resolve_asset(const AssetProvider& assets, std::string_view raw_path);

// Whether `uri` lies under the shell's own page origin ("pelliwig://localhost"): the origin
// itself, or followed by a path, query or fragment (never a longer host name).
bool is_under_origin(std::string_view origin, std::string_view uri);

// Content type by the file's kind.
std::string mime_type_for(std::string_view path);

}  // namespace shell
