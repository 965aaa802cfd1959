// The program's identity, fixed at build time: names, version, identifier, maker.
#pragma once

namespace pelliwig::identity {

inline constexpr const char* kProductName = "Pelliwig";
inline constexpr const char* kVersion = "1.0.0";
// Reverse-domain identifier, set by the build: the single-instance lock and socket, the window's
// class and the installed launcher entry, metainfo and icons are named after it.
inline constexpr const char* kIdentifier = PELLIWIG_APP_ID;
inline constexpr const char* kMaker = "The Pelliwig makers";
inline constexpr const char* kDescription =
    "Pelliwig: friendly reminders to stretch, drink water, rest your eyes and sit well";
inline constexpr const char* kPackageName = "pelliwig";
// The line launchers show under the name.
inline constexpr const char* kSummary = PELLIWIG_SUMMARY;

}  // namespace pelliwig::identity
