// Stand-in for python.exe of the Windows embeddable package, for the installer's runs under Wine
// (no Windows build of CPython, pip or the pinned libraries can be had on this machine). It
// answers exactly the programs the installer gives a runtime, with the runtime's own rules where
// they decide the outcome:
//   - a module is importable only from the folders that python311._pth lists (relative to this
//     program), so a runtime whose ._pth was never opened to Lib\site-packages imports nothing
//     that pip installed there;
//   - "-m pip" works once get-pip.py has installed pip; "pip install --target DIR name==version..."
//     leaves one package folder and one .dist-info folder per requirement in DIR;
//   - the worker's syntax check reads the file named by its string literal; the model's load
//     check needs ctranslate2 and sentencepiece installed and the model's files present, the
//     speech model's needs faster_whisper and its four files;
//   - model_installer.py --install-models writes the English-French model where the real script
//     puts it (..\models\ct2fast-opus-mt-en-fr beside its own folder), --install-speech the
//     speech model (..\models\faster-whisper-base).
// Anything else is refused with exit code 2 and says so. Built by artifacts.py --windows.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kVersion = "3.11.9";

std::string utf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

void say(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputs("\r\n", stdout);
}

int refuse(const std::string& why, int code = 1) {
    say(why);
    return code;
}

fs::path home() {
    std::wstring buffer(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(length);
    return fs::path(buffer).parent_path();
}

std::optional<std::string> readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The import folders as python311._pth lists them; without a ._pth file, the program's folder
// and its Lib\site-packages (the regular installation's layout).
std::vector<fs::path> importFolders() {
    const fs::path here = home();
    const auto pth = readText(here / "python311._pth");
    if (!pth) return {here, here / "Lib" / "site-packages"};
    std::vector<fs::path> folders;
    std::istringstream lines(*pth);
    std::string line;
    while (std::getline(lines, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty() || line[0] == '#' || line.starts_with("import ")) continue;
        folders.push_back(here / fs::path(wide(line)));
    }
    return folders;
}

bool importable(const std::string& module) {
    for (const auto& folder : importFolders()) {
        std::error_code ec;
        if (fs::is_regular_file(folder / wide(module) / "__init__.py", ec)) return true;
        if (fs::is_regular_file(folder / wide(module + ".py"), ec)) return true;
    }
    return false;
}

int noModule(const std::string& module) {
    say("Traceback (most recent call last):");
    say("  File \"<string>\", line 1, in <module>");
    return refuse("ModuleNotFoundError: No module named '" + module + "'");
}

// The Python string literal that starts at `text[at]` (its quote included), decoded to UTF-8.
std::optional<std::string> literalAt(const std::string& text, size_t at) {
    if (at >= text.size() || (text[at] != '\'' && text[at] != '"')) return std::nullopt;
    const wchar_t quote = static_cast<wchar_t>(text[at]);
    const std::wstring source = wide(text.substr(at + 1));
    std::wstring out;
    for (size_t k = 0; k < source.size(); ++k) {
        const wchar_t c = source[k];
        if (c == quote) return utf8(out);
        if (c != L'\\') {
            out += c;
            continue;
        }
        if (++k >= source.size()) return std::nullopt;
        // The escapes pythonStringLiteral writes: one character, or a code point in hexadecimal.
        constexpr std::wstring_view kNamed = L"\\'\"nrt", kMeaning = L"\\'\"\n\r\t";
        if (const auto named = kNamed.find(source[k]); named != std::wstring_view::npos) {
            out += kMeaning[named];
            continue;
        }
        const size_t digits = source[k] == L'x' ? 2 : source[k] == L'u' ? 4 : source[k] == L'U' ? 8 : 0;
        if (digits == 0 || k + 1 + digits > source.size()) return std::nullopt;
        const auto value = std::stoul(source.substr(k + 1, digits), nullptr, 16);
        k += digits;
        if (value >= 0x10000) {
            out += static_cast<wchar_t>(0xD800 + ((value - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(value);
        }
    }
    return std::nullopt;
}

bool nonEmptyFile(const fs::path& file) {
    std::error_code ec;
    return fs::is_regular_file(file, ec) && fs::file_size(file, ec) > 0;
}

int runCode(const std::string& code) {
    if (code.find("platform.python_version()") != std::string::npos) return say(kVersion), 0;
    if (code.find("sys.version_info[0]") != std::string::npos) return say("3.11"), 0;

    const std::string worker = "from pathlib import Path; compile(Path(";
    if (code.starts_with(worker)) {
        const auto file = literalAt(code, worker.size());
        if (!file) return refuse("SyntaxError: invalid string literal");
        const auto content = readText(fs::path(wide(*file)));
        if (!content) return refuse("FileNotFoundError: [Errno 2] No such file or directory: '" + *file + "'");
        if (content->find('\0') != std::string::npos)
            return refuse("SyntaxError: source code cannot contain null bytes");
        return say("worker.py OK"), 0;
    }

    const std::string model = "import ctranslate2, sentencepiece as sp; p=";
    if (code.starts_with(model)) {
        for (const char* module : {"ctranslate2", "sentencepiece"})
            if (!importable(module)) return noModule(module);
        const auto folder = literalAt(code, model.size());
        if (!folder) return refuse("SyntaxError: invalid string literal");
        const fs::path dir(wide(*folder));
        for (const char* name : {"model.bin", "config.json", "shared_vocabulary.txt"})
            if (!nonEmptyFile(dir / name)) return refuse("RuntimeError: Unable to open the model file in " + *folder);
        for (const char* name : {"source.spm", "target.spm"})
            if (!nonEmptyFile(dir / name)) return refuse(std::string("OSError: Not found: ") + name);
        return say("MODELE_OK"), 0;
    }

    const std::string speech = "from faster_whisper import WhisperModel; WhisperModel(";
    if (code.starts_with(speech)) {
        if (!importable("faster_whisper")) return noModule("faster_whisper");
        const auto folder = literalAt(code, speech.size());
        if (!folder) return refuse("SyntaxError: invalid string literal");
        const fs::path dir(wide(*folder));
        for (const char* name : {"model.bin", "config.json", "tokenizer.json", "vocabulary.txt"})
            if (!nonEmptyFile(dir / name))
                return refuse("RuntimeError: Unable to open file '" + std::string(name) + "'");
        return say("MODELE_VOCAL_OK"), 0;
    }

    // "import NAME; print(...)": the installer's import probes.
    if (code.starts_with("import ")) {
        const size_t stop = code.find_first_of(";, ", 7);
        const std::string module = code.substr(7, stop == std::string::npos ? std::string::npos : stop - 7);
        if (!importable(module)) return noModule(module);
        return say(code.find("__version__") != std::string::npos ? "1.0" : "OK"), 0;
    }
    return refuse("stand-in python.exe: program not understood: " + code, 2);
}

fs::path sitePackages() { return home() / "Lib" / "site-packages"; }

void writeFile(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

int runPip(const std::vector<std::string>& args) {
    if (!importable("pip")) return noModule("pip");
    if (args.size() == 1 && args[0] == "--version") {
        return say("pip 24.0 from " + utf8((sitePackages() / "pip").wstring()) + " (python 3.11)"), 0;
    }
    if (args.empty() || args[0] != "install") return refuse("stand-in pip: only install and --version", 2);
    std::optional<fs::path> target;
    std::vector<std::pair<std::string, std::string>> requirements;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--target" && i + 1 < args.size()) {
            target = fs::path(wide(args[++i]));
        } else if (const auto equals = args[i].find("=="); equals != std::string::npos) {
            requirements.emplace_back(args[i].substr(0, equals), args[i].substr(equals + 2));
        }
    }
    if (!target || requirements.empty()) return refuse("stand-in pip: install needs --target and pins", 2);
    std::string installed;
    for (const auto& [name, version] : requirements) {
        std::string module;
        for (char c : name) module += c == '-' || c == '.' ? '_' : static_cast<char>(std::tolower(c));
        writeFile(*target / wide(module) / "__init__.py", "__version__ = \"" + version + "\"\n");
        writeFile(*target / wide(module + "-" + version + ".dist-info") / "METADATA",
                  "Metadata-Version: 2.1\nName: " + name + "\nVersion: " + version + "\n");
        installed += " " + name + "-" + version;
    }
    return say("Successfully installed" + installed), 0;
}

int runScript(const fs::path& script, const std::vector<std::string>& args) {
    const std::string name = utf8(script.filename().wstring());
    if (!fs::is_regular_file(script)) return refuse("can't open file '" + utf8(script.wstring()) + "'", 2);
    if (name == "get-pip.py") {
        writeFile(sitePackages() / "pip" / "__init__.py", "__version__ = \"24.0\"\n");
        return say("Successfully installed pip-24.0"), 0;
    }
    if (name == "model_installer.py" && args.size() == 1 && args[0] == "--install-models") {
        const fs::path model = script.parent_path().parent_path() / "models" / "ct2fast-opus-mt-en-fr";
        say("Téléchargement du modèle anglais-français...");
        writeFile(model / "model.bin", std::string(64 * 1024, '\x5a'));
        writeFile(model / "config.json", "{\"add_source_bos\": false, \"decoder_start_token\": \"</s>\"}\n");
        writeFile(model / "shared_vocabulary.txt", "<unk>\n<s>\n</s>\nbonjour\n");
        writeFile(model / "source.spm", std::string(4096, '\x11'));
        writeFile(model / "target.spm", std::string(4096, '\x22'));
        return say("Modèle anglais-français installé : " + utf8(model.wstring())), 0;
    }
    if (name == "model_installer.py" && args.size() == 1 && args[0] == "--install-speech") {
        const fs::path model = script.parent_path().parent_path() / "models" / "faster-whisper-base";
        writeFile(model / "model.bin", std::string(64 * 1024, '\x5b'));
        writeFile(model / "config.json", "{\"alignment_heads\": [], \"lang_ids\": []}\n");
        writeFile(model / "tokenizer.json", "{\"model\": {}}\n");
        writeFile(model / "vocabulary.txt", "!\n\"\n#\n");
        return say("Modèle de reconnaissance vocale installé : " + utf8(model.wstring())), 0;
    }
    return refuse("stand-in python.exe: this runtime runs no other script (" + name + ")", 2);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(utf8(argv[i]));
    if (args.size() >= 2 && args[0] == "-c") return runCode(args[1]);
    if (args.size() >= 2 && args[0] == "-m" && args[1] == "pip") return runPip({args.begin() + 2, args.end()});
    if (!args.empty() && !args[0].starts_with("-"))
        return runScript(fs::path(wide(args[0])), {args.begin() + 1, args.end()});
    return refuse("stand-in python.exe: unsupported command line", 2);
}
