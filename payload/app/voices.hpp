#pragma once
// The installed Windows voices, listed through PowerShell's System.Speech.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovina::app {

struct Voice {
    std::string name;
    std::string culture;  // "fr-FR", "en-US"; empty when PowerShell did not say
    bool operator==(const Voice&) const = default;
};

inline constexpr const char* kForeignVoiceWarning = "Cette voix n'est pas française : le doublage garde son accent.";

// The script given to powershell.exe -Command: one enabled voice per line, its name, a tab and its
// culture, in UTF-8.
std::string voiceListScript();
// The PowerShell arguments that run it.
std::vector<std::string> voiceListArguments();
// The voices of PowerShell's output: trimmed, blank lines and repeated names dropped, the French
// ones first, each group in its listed order.
std::vector<Voice> parseVoiceList(std::string_view output);
bool isFrenchVoice(const Voice& voice);
// "(Voix Windows par défaut)" followed by the voices' names.
std::vector<std::string> voiceChoices(const std::vector<Voice>& voices);
// The warning to show beside the list for the chosen name, or nothing: the default entry (the
// engine then picks a French voice), a French voice and a voice of unknown culture need none.
std::optional<std::string> voiceWarning(const std::vector<Voice>& voices, const std::string& chosen);
// PowerShell's full path: in the system folder, never found through the search path.
std::string powershellPath();

// The voices of this machine; empty when PowerShell is missing or fails.
std::vector<Voice> listInstalledVoices();

}  // namespace quovina::app
