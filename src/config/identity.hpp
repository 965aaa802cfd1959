// The program's identity, fixed at build time: names, version, identifier, maker.
#pragma once

namespace pelliwig::identity {

inline constexpr const char* kProductName = "Pelliwig";
inline constexpr const char* kVersion = "1.0.0";
// Reverse-domain identifier; the single-instance lock and socket are named after it.
inline constexpr const char* kIdentifier = "app.pelliwig.desktop";
inline constexpr const char* kMaker = "The Pelliwig makers";
inline constexpr const char* kDescription =
    "Pelliwig: friendly reminders to stretch, drink water, rest your eyes and sit well";
inline constexpr const char* kPackageName = "pelliwig";

}  // namespace pelliwig::identity
