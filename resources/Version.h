#pragma once

namespace resources {

// Version information of the program file.
inline constexpr const char *kFileVersion = "3.0.6.0";
inline constexpr const char *kProductVersion = "3.0.6.0";
inline constexpr const char *kInternalName = "Velmora";
inline constexpr const char *kOriginalFilename = "velmora";

const char *VersionString();

} // namespace resources
