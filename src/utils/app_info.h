// What names this program and where it keeps its per-user files: its version,
// its window title and its data folder. Any thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace utils {

inline constexpr std::string_view kVersion = "0.5.24";
inline constexpr std::string_view kWindowTitle = "VEK Workbench 0.5.24";
static_assert(kWindowTitle.ends_with(kVersion));
// The name the desktop knows the program by: one instance of it per login.
inline constexpr std::string_view kApplicationId = "dev.vek.Workbench";

// "<XDG data home>/VEK Workbench", or the same name in the temp folder when
// there is no data home. Not created here.
std::filesystem::path data_dir();

}  // namespace utils
