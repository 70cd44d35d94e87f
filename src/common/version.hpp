#pragma once
// The one version constant of the product: file names, texts, User-Agent and registry use it.

#include <string_view>

namespace quovina {

inline constexpr std::string_view kVersion = "2.13.4";
inline constexpr std::string_view kVersionTag = "V2.13.4";
inline constexpr std::string_view kUserAgent = "Quovina/2.13.4";
inline constexpr std::string_view kInstallLogName = "installation-v2.13.4.log";

}  // namespace quovina
