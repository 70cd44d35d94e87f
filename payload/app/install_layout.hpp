#pragma once
// Where the application finds the engine: everything relative to its own folder, the install
// root. Also the three refusals that keep a job from starting on a broken or older engine.

#include <optional>
#include <string>

namespace quovina::app {

struct InstallLayout {
    std::string root;
    std::string python;         // engine\runtime\python.exe
    std::string bootstrap;      // program\app\worker_bootstrap.py
    std::string worker;         // program\app\worker.py
    std::string versionFile;    // program\version.txt
    std::string programDir;     // program
    std::string scriptsDir;     // program\app
    std::string workerLog;      // program\worker.log
    std::string status;         // program\status.json: the engine's progress record
    std::string defaultOutput;  // videos_preparees
    std::string settings;       // settings.json
    std::string uiLog;          // app-ui.log
    std::string engineOutput;   // program\sortie-moteur.log: the last job's standard output and error
    std::string launcher;       // QuovinaLauncher.exe
};

InstallLayout layoutFor(const std::string& root);

inline constexpr const char* kIncompleteInstall =
    "Installation V2.13.4 incomplète : Python, worker_bootstrap.py ou worker.py est introuvable dans le dossier "
    "canonique Quovina.";
inline constexpr const char* kEngineMismatch =
    "Le moteur installé ne correspond pas à l'interface V2.13.4. Relancez l'installateur V2.13.4 en mode réparation.";
inline constexpr const char* kOldEngine =
    "Un ancien fichier moteur a été détecté. Relancez l'installateur V2.13.4 en mode réparation.";

// The message that refuses a job, or nullopt when the installation may run one.
std::optional<std::string> installRefusal(const InstallLayout& layout);

}  // namespace quovina::app
