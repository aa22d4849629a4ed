// The labels of the window's controls, as the toolbar and panels show them.
// Texts that tell the user which control to use take them from here, so a
// renamed control cannot leave a line naming one the window no longer has.
#pragma once

#include <string_view>

namespace services::control_names {

// Toolbar: the service blocks (a click starts a stopped one, stops a running one).
inline constexpr std::string_view kAzurite = "Azurite";
inline constexpr std::string_view kSbEmulator = "SB Emulator";
inline constexpr std::string_view kSqlDev = "SQL Dev";
inline constexpr std::string_view kCosmos = "Cosmos";
inline constexpr std::string_view kMockApis = "Mock APIs";
inline constexpr std::string_view kFuncStart = "func start";
inline constexpr std::string_view kReset = "⟳ Reset";

// The panel buttons and the connectors panel's tabs.
inline constexpr std::string_view kConnectors = "🔌 Connectors";
inline constexpr std::string_view kBlobTab = "🗄 Blob";
inline constexpr std::string_view kCreateContainer = "+ Create";

// The run dialog.
inline constexpr std::string_view kKeepRuns = "➕ Keep runs";

}  // namespace services::control_names
