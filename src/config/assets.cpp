/*
 * Answers lookups of the page files built into the program: contents, paths, script hashes and
 * theme colours. The free functions work on a table passed in, and EmbeddedAssets forwards to them
 * with the one it holds. A table without files is valid and gives an empty result, so the pointer
 * is tested before use.
 */
#include "config/assets.hpp"

namespace pelliwig::generated {
extern const shell::EmbeddedTable page_assets;
}

namespace pelliwig::config {

// Stores the address of the constant table, so copying an AssetTable copies no file data.
AssetTable embedded_page_assets() { return AssetTable{&generated::page_assets, {}}; }

namespace {

// The table's entry for `path`, or null.
const shell::EmbeddedFile* asset_file(const AssetTable& t, std::string_view path) {
    return t.files ? shell::find_file(*t.files, path) : nullptr;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> asset_get(const AssetTable& t, std::string_view path) {
    if (!t.files) return std::nullopt;
    return shell::read_file(*t.files, path);
}

std::vector<std::string> asset_keys(const AssetTable& t) {
    std::vector<std::string> keys;
    if (!t.files) return keys;
    // The stored order is the index's order.
    for (std::size_t s = 0; s < t.files->slot_count; ++s) {
        // A negative slot is empty; any other value indexes `files`, so slots {-1, 2, 0} give the
        // paths of files 2 and 0, in that order.
        if (t.files->slots[s] >= 0) keys.emplace_back(t.files->files[t.files->slots[s]].path);
    }
    return keys;
}

std::vector<std::string> asset_page_hashes(const AssetTable& t, std::string_view path) {
    std::vector<std::string> out;
    if (!t.files) return out;
    // The table-wide hashes come first whatever the path, even an unknown one; those listed for
    // that path follow, and duplicates stay.
    for (std::size_t i = 0; i < t.files->script_hash_count; ++i) {
        out.emplace_back(t.files->script_hashes[i]);
    }
    if (auto it = t.page_hashes.find(std::string(path)); it != t.page_hashes.end()) {
        out.insert(out.end(), it->second.begin(), it->second.end());
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view path) const {
    return asset_get(table_, path);
}
bool EmbeddedAssets::has(std::string_view path) const { return asset_file(table_, path); }
std::vector<std::string> EmbeddedAssets::keys() const { return asset_keys(table_); }
std::optional<std::string> EmbeddedAssets::theme_color(std::string_view path, bool dark) const {
    const shell::EmbeddedFile* file = asset_file(table_, path);
    // A null colour in the entry gives the same nullopt as an unknown path.
    const char* color = file ? (dark ? file->theme_dark : file->theme_light) : nullptr;
    return color ? std::optional<std::string>(color) : std::nullopt;
}
void EmbeddedAssets::release() const {
    if (table_.files) shell::release_stored(*table_.files);
}
std::vector<std::string> EmbeddedAssets::page_hashes(std::string_view path) const {
    return asset_page_hashes(table_, path);
}
std::vector<std::string> EmbeddedAssets::script_hashes() const {
    // With no page_hashes in the temporary table, the table-wide hashes are all that can come
    // back.
    return asset_page_hashes(AssetTable{table_.files, {}}, "");
}

}  // namespace pelliwig::config
