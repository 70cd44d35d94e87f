#include "voices.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "job_options.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"

namespace quovina::app {

std::string voiceListScript() {
    return "$ErrorActionPreference='Stop'; [Console]::OutputEncoding=[System.Text.Encoding]::UTF8; "
           "Add-Type -AssemblyName System.Speech; "
           "$s=New-Object System.Speech.Synthesis.SpeechSynthesizer; "
           "foreach($v in $s.GetInstalledVoices()){ if($v.Enabled){ [Console]::Out.WriteLine($v.VoiceInfo.Name) } }; "
           "$s.Dispose()";
}

std::vector<std::string> voiceListArguments() {
    return {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", voiceListScript()};
}

std::vector<std::string> parseVoiceList(std::string_view output) {
    if (output.starts_with("\xEF\xBB\xBF")) output.remove_prefix(3);
    std::vector<std::string> voices;
    size_t start = 0;
    while (start <= output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        const std::string name(text::trim(output.substr(start, end - start)));
        if (!name.empty() && name != kDefaultVoiceEntry &&
            std::find(voices.begin(), voices.end(), name) == voices.end())
            voices.push_back(name);
        start = end + 1;
    }
    return voices;
}

std::vector<std::string> voiceChoices(const std::vector<std::string>& voices) {
    std::vector<std::string> choices = {kDefaultVoiceEntry};
    choices.insert(choices.end(), voices.begin(), voices.end());
    return choices;
}

std::string powershellPath() {
#ifdef _WIN32
    return platform::systemProgram("WindowsPowerShell\\v1.0\\powershell.exe");
#else
    return platform::systemProgram("powershell.exe");
#endif
}

std::vector<std::string> listInstalledVoices() {
    const auto run = platform::runCaptured(powershellPath(), voiceListArguments());
    if (!run.status) return {};
    return parseVoiceList(run.output);
}

}  // namespace quovina::app
