#pragma once
// The 33 libraries of the engine, each pinned to one version, in the order they are given to pip
// (ascending byte order, so the two capitalised names come first).

#include <string_view>

namespace quovina::provision {

inline constexpr std::string_view kPinnedPythonPackages[] = {
#include "provision/pinned_packages.inc"
};

// The imports that prove a runtime complete, always checked in this order.
inline constexpr std::string_view kKeyPythonImports[] = {"ctranslate2",     "sentencepiece", "faster_whisper",
                                                         "huggingface_hub", "flask",         "flask_cors"};

}  // namespace quovina::provision
