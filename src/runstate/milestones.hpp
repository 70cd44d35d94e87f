#pragma once
// The run's progress milestones, in percent, in the order of a run: each is where a step's status
// sentence is announced, and a span is the range a step moves the bar through while it works. The
// wizard shows the highest value reached; 100 is only ever reached by a successful run.

namespace quovina::milestone {

struct Span {
    int begin;
    int end;
};

// Preparation.
inline constexpr int kPreparation = 2;
inline constexpr int kStopOldVersion = 4;
inline constexpr int kBackup = 5;

// Private Python runtime.
inline constexpr int kPython = 8;
inline constexpr Span kPythonDownload{10, 16};
inline constexpr int kPythonExtract = 17;
inline constexpr int kPip = 19;
inline constexpr Span kPythonRepairPackages{20, 38};
inline constexpr Span kPythonPackages{23, 38};
inline constexpr int kPythonReady = 40;

// Multimedia tools.
inline constexpr int kTools = 42;
inline constexpr Span kFfmpegDownload{42, 48};
inline constexpr Span kYtDlpDownload{49, 52};
inline constexpr Span kDenoDownload{52, 55};
inline constexpr int kToolsReady = 57;

// Engine scripts.
inline constexpr int kScripts = 58;
inline constexpr Span kScriptsSyntaxCheck{60, 62};

// Translation model; a recovered model refused at loading is fetched again late in its span.
inline constexpr int kModel = 63;
inline constexpr Span kModelDownload{65, 72};
inline constexpr Span kModelLoad{72, 75};
inline constexpr Span kModelRedownload{73, 74};
inline constexpr Span kModelReload{74, 75};
// Speech model, in the same stage: the larger download of the two.
inline constexpr int kSpeechModel = 76;
inline constexpr Span kSpeechModelDownload{77, 83};
inline constexpr Span kSpeechModelLoad{83, 85};

// Executables, shortcuts and the uninstall entry.
inline constexpr int kFrontend = 86;
inline constexpr int kStopProcesses = 87;
inline constexpr int kShortcuts = 92;

// Final verification.
inline constexpr int kVerify = 96;
inline constexpr int kDone = 100;

}  // namespace quovina::milestone
