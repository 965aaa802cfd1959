// The embedded page files (`AssetTable`) and the asset provider the shell serves them from.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/embedded.hpp"
#include "core/shell_context.hpp"

namespace pelliwig::config {

struct AssetTable {
    const shell::EmbeddedTable* files = nullptr;
    // HTML path -> hashes of its inline scripts; empty here (the page has none).
    std::map<std::string, std::vector<std::string>> page_hashes;
};

// The table compiled from dist-web.
AssetTable embedded_page_assets();

class EmbeddedAssets final : public shell::AssetProvider {
  public:
    explicit EmbeddedAssets(AssetTable table) : table_(std::move(table)) {}
    // Decompresses on every call; nothing for a missing path or a corrupt stream.
    std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override;
    bool has(std::string_view path) const override;
    std::vector<std::string> keys() const override;
    std::vector<std::string> page_hashes(std::string_view path) const override;
    void release() const override;
    std::optional<std::string> theme_color(std::string_view path, bool dark) const override;
    std::vector<std::string> script_hashes() const;

  private:
    AssetTable table_;
};

// The three operations under their own names.
std::optional<std::vector<std::uint8_t>> asset_get(const AssetTable& t, std::string_view path);
std::vector<std::string> asset_keys(const AssetTable& t);
std::vector<std::string> asset_page_hashes(const AssetTable& t, std::string_view path);

}  // namespace pelliwig::config
