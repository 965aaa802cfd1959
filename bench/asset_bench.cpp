// asset_get of the page's script module: one lookup and one Brotli decompression per call.
#include <benchmark/benchmark.h>

#include <fstream>

#include "config/assets.hpp"
#include "pack.hpp"

namespace {

// Takes the first ".js" key in the order asset_keys lists them. A table without one falls back to
// "/index.html", so the benchmark still has a key to look up.
std::string script_key(const pelliwig::config::AssetTable& table) {
    for (const auto& k : pelliwig::config::asset_keys(table)) {
        if (k.ends_with(".js")) return k;
    }
    return "/index.html";
}

void AssetGetScriptModule(benchmark::State& state) {
    const auto table = pelliwig::config::embedded_page_assets();
    const std::string key = script_key(table);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto content = pelliwig::config::asset_get(table, key);
        // A lookup that finds nothing counts as 0 bytes, which then shows as "(0 bytes)" in the
        // label instead of stopping the run.
        bytes = content ? content->size() : 0;
        benchmark::DoNotOptimize(content);
    }
    state.SetLabel(key + " (" + std::to_string(bytes) + " bytes)");
    // The key and table stay fixed, so the size from the last pass stands for each pass.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(AssetGetScriptModule)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void AssetGetPage(benchmark::State& state) {
    const auto table = pelliwig::config::embedded_page_assets();
    for (auto _ : state)
        benchmark::DoNotOptimize(pelliwig::config::asset_get(table, "/index.html"));
}
BENCHMARK(AssetGetPage)->Unit(benchmark::kMicrosecond);

// A module the size of the full page's script (330,909 bytes), from real script text, packed
// the way the packer packs it.
void AssetGetFullSizeModule(benchmark::State& state) {
    std::ifstream in(PELLIWIG_SAMPLE_SCRIPT, std::ios::binary);
    std::vector<std::uint8_t> text((std::istreambuf_iterator<char>(in)), {});
    // A file that fails to open leaves the text empty, so this one test covers both a missing
    // sample and one that is too short.
    if (text.size() < 330909) {
        state.SkipWithError("sample script text missing (run npm ci in web/)");
        return;
    }
    // Cutting a longer sample to the exact size keeps the work the same whatever the length of the
    // file.
    text.resize(330909);
    const auto stored = pack::compress(text);
    const std::string path = "/assets/index-full.js";
    const auto index = pack::build_index({path});
    // This entry holds bare pointers into path and stored, and the tables below point at it and at
    // the index in turn. All of these locals must therefore outlive the loop.
    const shell::EmbeddedFile file{path.c_str(), stored.data(), stored.size(), text.size()};
    const shell::EmbeddedTable files{
        &file, 1, index->slots.data(), index->slots.size(), index->seed, nullptr, 0};
    const pelliwig::config::AssetTable table{&files, {}};
    for (auto _ : state) benchmark::DoNotOptimize(pelliwig::config::asset_get(table, path));
    state.SetLabel(std::to_string(stored.size()) + " bytes stored");
    // Throughput counts the unpacked text, while the label gives the packed size.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(AssetGetFullSizeModule)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
