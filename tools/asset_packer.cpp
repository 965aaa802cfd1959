// Build-time tool: packs every file of a folder (the built page, or the shell's page scripts)
// into generated C++ that the program compiles in.
//   asset_packer <folder> <output.cpp> <namespace> <symbol>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "pack.hpp"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: asset_packer <folder> <output.cpp> <namespace> <symbol>\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const std::filesystem::path output = argv[2];
    try {
        if (!std::filesystem::is_directory(folder)) {
            std::cerr << "asset_packer: " << folder.string()
                      << " is not a folder (build the page first: ./scripts/build)\n";
            return 1;
        }
        const auto files = pack::pack_folder(folder);
        if (files.empty()) {
            std::cerr << "asset_packer: " << folder.string() << " holds no files\n";
            return 1;
        }
        std::vector<std::string> paths;
        for (const auto& f : files) paths.push_back(f.path);
        const auto index = pack::build_index(paths);
        if (!index) {
            std::cerr << "asset_packer: no perfect hash found\n";
            return 1;
        }
        const std::string source = pack::generate_source(files, *index, argv[3], argv[4]);
        // Write through a temporary file so an interrupted build leaves no half-written source.
        const auto tmp = output.string() + ".tmp";
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out << source;
            if (!out) {
                std::cerr << "asset_packer: cannot write " << tmp << "\n";
                return 1;
            }
        }
        std::filesystem::rename(tmp, output);
    } catch (const std::exception& e) {
        std::cerr << "asset_packer: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
