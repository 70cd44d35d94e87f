#include "common/launcher_config.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace quovina {

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    char buffer[8];
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '<':
                out += "\\u003c";
                break;
            case '>':
                out += "\\u003e";
                break;
            case '&':
                out += "\\u0026";
                break;
            default:
                if (c < 0x20) {
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                    out += buffer;
                } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                           (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                            static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                    // U+2028 and U+2029 end a line in JavaScript; the standard encoder escapes them.
                    out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                    i += 2;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string encodeLauncherConfig(const LauncherConfig& config) {
    std::string out = "{\n  \"target\": " + jsonString(config.target);
    if (!config.args.empty()) {
        out += ",\n  \"args\": [";
        for (size_t i = 0; i < config.args.size(); ++i) out += (i ? ",\n    " : "\n    ") + jsonString(config.args[i]);
        out += "\n  ]";
    }
    if (!config.workDir.empty()) out += ",\n  \"workDir\": " + jsonString(config.workDir);
    out += "\n}";
    return out;
}

Result<LauncherConfig> parseLauncherConfig(std::string_view json) {
    const auto document = nlohmann::json::parse(json, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return fail("launcher.json n'est pas un objet JSON valide");
    LauncherConfig config;
    const auto target = document.find("target");
    if (target == document.end() || !target->is_string()) return fail("launcher.json ne contient pas de cible");
    config.target = target->get<std::string>();
    if (const auto args = document.find("args"); args != document.end() && !args->is_null()) {
        if (!args->is_array()) return fail("launcher.json : \"args\" n'est pas une liste");
        for (const auto& arg : *args) {
            if (!arg.is_string()) return fail("launcher.json : \"args\" ne contient pas que du texte");
            config.args.push_back(arg.get<std::string>());
        }
    }
    if (const auto workDir = document.find("workDir"); workDir != document.end() && !workDir->is_null()) {
        if (!workDir->is_string()) return fail("launcher.json : \"workDir\" n'est pas un texte");
        config.workDir = workDir->get<std::string>();
    }
    return config;
}

}  // namespace quovina
