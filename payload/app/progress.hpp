#pragma once
// Following a job from the lines the engine writes (its standard output and error, and the new
// lines of worker.log): the stage named by French keywords, with or without accents, a
// percentage or a counter within it, the finished file's path and the cause of a failure. The
// engine's progress record (status.json) adds what it reports only there: the progress within a
// stage that writes no line for minutes.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "status_file.hpp"

namespace quovina::app {

// "(?i)(\d{1,3})(?:[\.,]\d+)?\s*%" with values up to 100.
std::optional<int> findPercent(std::string_view line);
// "(?i)(\d+)\s*/\s*(\d+)" with 0 < total.
std::optional<std::pair<int, int>> findCounter(std::string_view line);
// The path after "fichier final ... : " ("Fichier final V2.13.4 : ", "Fichier final créé : "),
// when it is an absolute path.
std::optional<std::string> findFinalFile(std::string_view line);
// Lower case, accents and typographic apostrophes folded: "Étape" and "etape" compare equal.
std::string foldForMatch(std::string_view line);
// "[12:04:59] message" -> "message"; other lines unchanged, line ends removed.
std::string withoutTimePrefix(std::string_view line);
// "42 s", "1 min 05 s", "2 h 03 min 09 s".
std::string formatElapsed(std::chrono::seconds elapsed);

struct ProgressView {
    std::string stage = "Démarrage du moteur";
    int percent = 0;                             // only grows during a job
    std::optional<std::pair<int, int>> counter;  // of the last line that had one
    std::string lastMessage;                     // last meaningful line, without its time
    std::string finalFile;                       // last path announced as the finished file
    std::string failure;                         // best cause seen for a failure
};

class ProgressTracker {
public:
    // One line of the engine, from any of its streams.
    void feed(std::string_view rawLine);
    // One new record of status.json. Its percent counts for the whole job; its stage is the
    // record's own or, when it names none, the one its message names.
    void feedStatus(const EngineStatus& status);
    const ProgressView& view() const { return view_; }

private:
    ProgressView view_;
    bool inTraceback_ = false;
    int stageLow_ = 0;
};

}  // namespace quovina::app
