// Stand-in for the runtime's python.exe in the application's GUI suite: records how it was
// started, then replays engine output recorded from the real engine (worker_bootstrap.py running
// worker.py) as the engine writes it.
//
// Beside it: replay.log (worker.log as recorded, with {ROOT}, {OUT}, {PYTHON} and {SOURCE} in
// place of the paths), or replay-NAME.log for a source whose file name without extension is NAME
// (so that one job of a queue can fail), and optionally replay.stderr (lines for the error stream). It writes
// record.txt beside itself: its own path, the working folder, PYTHONUTF8, QUOVINA_MODE, then one argument per
// line. Before a line announcing the finished file it creates that file. A line "@status {...}"
// is not a log line but a record of status.json, written as the engine writes it: to a temporary
// file in the program folder, then renamed over status.json; {TIMESTAMP} in it is the time of
// writing, and the paths in it are escaped for JSON. The exit code is the one of the replayed
// "SystemExit(N)" line. Without replay.log it only writes record.txt (it then
// stands for a downloaded installer or a launched program). Named powershell.exe, it prints
// voices.txt beside it instead, as PowerShell lists the installed voices.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "fsutil/path.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

using namespace quovina;

namespace {

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

void append(const std::string& file, const std::string& bytes) {
    if (auto f = platform::openFile(file, platform::OpenMode::Append)) (void)f->write(bytes);
}

std::string jsonEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

void writeStatus(const std::string& programDir, std::string record) {
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    replaceAll(record, "{TIMESTAMP}", std::to_string(now));
    static int count = 0;
    const std::string temporary = path::join(
        programDir, "status." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(++count) + ".tmp");
    if (!platform::writeFile(temporary, record) ||
        !platform::renameReplace(temporary, path::join(programDir, "status.json")))
        (void)platform::removeOne(temporary);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        args.push_back(text::toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(a.data()), a.size())));
    }
    const std::string self = platform::executablePath();
    const std::string here = path::dirName(self);
    if (text::equalFold(path::baseName(self), "powershell.exe")) {
        // Standing for PowerShell listing the voices: the names kept beside it.
        const auto voices = platform::readFile(path::join(here, "voices.txt")).value_or("");
        std::fwrite(voices.data(), 1, voices.size(), stdout);
        return 0;
    }
    std::string record = self + "\n" + platform::currentDirectory() + "\n" +
                         platform::getEnv("PYTHONUTF8").value_or("-") + "\n" +
                         platform::getEnv("QUOVINA_MODE").value_or("-") + "\n";
    for (const auto& a : args) record += a + "\n";
    (void)platform::writeFile(path::join(here, "record.txt"), record);

    std::string sourceName = path::baseName(args.size() > 1 ? args[1] : "");
    if (const size_t dot = sourceName.rfind('.'); dot != std::string::npos) sourceName.resize(dot);
    auto script = platform::readFile(path::join(here, "replay-" + sourceName + ".log"));
    if (!script) script = platform::readFile(path::join(here, "replay.log"));
    if (!script) return 0;

    // engine\runtime\python.exe: the install root is two folders up.
    const std::string root = path::dirName(path::dirName(here));
    std::string out = path::join(root, "videos_preparees");
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--output-dir") out = args[i + 1];
    const std::string source = args.size() > 1 ? args[1] : "";
    auto withPaths = [&](std::string text, auto escape) {
        replaceAll(text, "{ROOT}/", escape(root + "\\"));
        replaceAll(text, "{OUT}/", escape(out + "\\"));
        replaceAll(text, "{ROOT}", escape(root));
        replaceAll(text, "{OUT}", escape(out));
        replaceAll(text, "{PYTHON}", escape(self));
        replaceAll(text, "{SOURCE}", escape(source));
        return text;
    };
    const std::string content = *script;

    const std::string log = path::join(root, "program", "worker.log");
    const int delay = std::atoi(platform::getEnv("QUOVINA_STANDIN_DELAY_MS").value_or("60").c_str());
    if (auto errors = platform::readFile(path::join(here, "replay.stderr"))) {
        std::fwrite(errors->data(), 1, errors->size(), stderr);
        std::fflush(stderr);
    }
    std::printf("stand-in engine started\n");
    std::fflush(stdout);

    int exitCode = 0;
    bool header = true;
    std::string headerText;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        end = end == std::string::npos ? content.size() : end + 1;
        const std::string raw = content.substr(start, end - start);
        start = end;
        if (raw.starts_with("@status ")) {
            std::string record = withPaths(raw.substr(8), jsonEscaped);
            while (!record.empty() && (record.back() == '\r' || record.back() == '\n')) record.pop_back();
            writeStatus(path::join(root, "program"), record);
            Sleep(static_cast<DWORD>(delay));
            continue;
        }
        const std::string line = withPaths(raw, [](const std::string& text) { return text; });
        if (header) {
            // The bootstrap writes its header in one go, replacing the previous log.
            headerText += line;
            if (line == "\r\n" || line == "\n") {
                (void)platform::writeFile(log, headerText);
                header = false;
            }
            continue;
        }
        for (const char* marker : {"Fichier final V2.13.4 : ", "Fichier final créé : "}) {
            const size_t at = line.find(marker);
            if (at == std::string::npos) continue;
            std::string file = line.substr(at + std::string(marker).size());
            while (!file.empty() && (file.back() == '\r' || file.back() == '\n')) file.pop_back();
            (void)platform::createDirectories(path::dirName(file));
            if (!platform::fileInfo(file)) (void)platform::writeFile(file, std::string(200000, 'v'));
        }
        const size_t exitAt = line.find("SystemExit(");
        if (exitAt != std::string::npos) exitCode = std::atoi(line.c_str() + exitAt + 11);
        append(log, line);
        Sleep(static_cast<DWORD>(delay));
    }
    if (header) (void)platform::writeFile(log, headerText);
    return exitCode;
}
