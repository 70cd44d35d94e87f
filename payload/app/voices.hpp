#pragma once
// The installed Windows voices, listed through PowerShell's System.Speech.

#include <string>
#include <string_view>
#include <vector>

namespace quovina::app {

// The script given to powershell.exe -Command: one enabled voice name per line, in UTF-8.
std::string voiceListScript();
// The PowerShell arguments that run it.
std::vector<std::string> voiceListArguments();
// Names from PowerShell's output: trimmed, blank lines and repeats dropped, order kept.
std::vector<std::string> parseVoiceList(std::string_view output);
// "(Voix Windows par défaut)" followed by the voices.
std::vector<std::string> voiceChoices(const std::vector<std::string>& voices);
// PowerShell's full path: in the system folder, never found through the search path.
std::string powershellPath();

// The voices of this machine; empty when PowerShell is missing or fails.
std::vector<std::string> listInstalledVoices();

}  // namespace quovina::app
