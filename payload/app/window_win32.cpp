// The application's window: the source, the job's options, one job at a time followed live (its
// stage, percent, last message and elapsed time), and the finished file. Built for the keyboard and screen readers:
// every field follows its label (which names it and carries its Alt letter), Tab and Enter work through the dialog
// manager, the journal is a read-only text that takes the focus when a job starts, and every change of it and of the
// progress bar is announced.
#include "window_win32.hpp"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

#include <chrono>
#include <memory>
#include <thread>

#include "common/text.hpp"
#include "common/version.hpp"
#include "engine_job.hpp"
#include "fsutil/files.hpp"
#include "fsutil/path.hpp"
#include "app_tools.hpp"
#include "install_layout.hpp"
#include "job_options.hpp"
#include "plain_log.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/win32/wide.hpp"
#include "tools_win32.hpp"
#include "voices.hpp"

namespace quovina::app {
namespace {

using platform::win32::narrow;
using platform::win32::wide;

constexpr const wchar_t* kClassName = kWindowClassName;
constexpr char kTitle[] = "Quovina 2.13.4";
constexpr UINT kVoicesReady = WM_APP + 1;
constexpr UINT_PTR kTimerId = 1;

enum Id : int {
    kSourceLabel = 201,
    kSourceEdit,
    kBrowseButton,
    kOutputTypeLabel,
    kOutputTypeCombo,
    kQualityLabel,
    kQualityCombo,
    kVideoFormatLabel,
    kVideoFormatCombo,
    kAudioFormatLabel,
    kAudioFormatCombo,
    kVolumeLabel,
    kVolumeEdit,
    kVoiceLabel,
    kVoiceCombo,
    kRateLabel,
    kRateEdit,
    kModeLabel,
    kModeCombo,
    kOutputDirLabel,
    kOutputDirEdit,
    kChooseDirButton,
    kStartButton,
    kStopButton,
    kJournalLabel,
    kJournalText,
    kProgressBar,
    kResultLabel,
    kResultEdit,
    kOpenFolderButton,
    kProgressLabel,
    kElapsedLabel,
    kMenuQuit = 301,
    kMenuCheckUpdates,
    kMenuAbout,
};

struct AppWindow {
    HWND main = nullptr;
    HFONT font = nullptr;
    InstallLayout layout;
    std::vector<std::string> voiceNames;  // as shown in the list, first the default entry
    std::string savedVoice;
    std::unique_ptr<EngineJob> job;
    std::string shownJournal;
    int shownPercent = -1;
    std::string resultFile;
    std::string shownElapsed;
};

AppWindow app;

HWND item(int id) { return GetDlgItem(app.main, id); }

void setText(int id, const std::string& value) { SetWindowTextW(item(id), wide(value).c_str()); }

std::string getText(int id) {
    const HWND h = item(id);
    const int n = GetWindowTextLengthW(h);
    std::wstring buffer(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(h, buffer.data(), n + 1);
    buffer.resize(static_cast<size_t>(n));
    return narrow(buffer);
}

int messageBox(const std::string& text, UINT flags, const std::string& title = "Quovina") {
    return MessageBoxW(app.main, wide(text).c_str(), wide(title).c_str(), flags);
}

void uiLog(std::string_view line) { launcher::appendPlainLog(app.layout.uiLog, line); }

HWND createControl(const wchar_t* className, const std::string& caption, DWORD style, DWORD exStyle, int x, int y,
                   int width, int height, int id) {
    const HWND h = CreateWindowExW(exStyle, className, wide(caption).c_str(), WS_CHILD | WS_VISIBLE | style, x, y,
                                   width, height, app.main, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   GetModuleHandleW(nullptr), nullptr);
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(app.font), TRUE);
    return h;
}

void label(int id, const std::string& caption, int x, int y, int width) {
    createControl(L"STATIC", caption, SS_LEFT, 0, x, y + 4, width, 20, id);
}

HWND edit(int id, int x, int y, int width) {
    return createControl(L"EDIT", "", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, x, y, width, 24, id);
}

HWND combo(int id, int x, int y, int width) {
    return createControl(L"COMBOBOX", "", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 0, x, y, width, 240, id);
}

HWND button(int id, const std::string& caption, int x, int y, int width, DWORD style = BS_PUSHBUTTON) {
    return createControl(L"BUTTON", caption, WS_TABSTOP | style, 0, x, y, width, 28, id);
}

template <size_t N>
void fillChoices(int id, const Choice (&choices)[N], const std::string& selected) {
    int index = 0;
    for (size_t i = 0; i < N; ++i) {
        SendMessageW(item(id), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(choices[i].label).c_str()));
        if (selected == choices[i].value) index = static_cast<int>(i);
    }
    SendMessageW(item(id), CB_SETCURSEL, index, 0);
}

template <size_t N>
std::string selectedChoice(int id, const Choice (&choices)[N]) {
    const LRESULT index = SendMessageW(item(id), CB_GETCURSEL, 0, 0);
    return (index >= 0 && static_cast<size_t>(index) < N) ? choices[index].value : choices[0].value;
}

void fillVoices(const std::vector<std::string>& names, const std::string& selected) {
    app.voiceNames = voiceChoices(names);
    SendMessageW(item(kVoiceCombo), CB_RESETCONTENT, 0, 0);
    int index = 0;
    for (size_t i = 0; i < app.voiceNames.size(); ++i) {
        SendMessageW(item(kVoiceCombo), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(app.voiceNames[i]).c_str()));
        if (i > 0 && app.voiceNames[i] == selected) index = static_cast<int>(i);
    }
    SendMessageW(item(kVoiceCombo), CB_SETCURSEL, index, 0);
}

void createControls(const JobOptions& saved) {
    const int left = 20, fieldX = 250, fieldWidth = 300;
    int y = 12;
    label(kSourceLabel, "&Source (adresse YouTube ou fichier local) :", left, y, 600);
    y += 24;
    edit(kSourceEdit, left, y, 530);
    button(kBrowseButton, "&Parcourir...", 560, y - 2, 120);
    y += 38;
    label(kOutputTypeLabel, "&Type de sortie :", left, y, 220);
    combo(kOutputTypeCombo, fieldX, y, fieldWidth);
    fillChoices(kOutputTypeCombo, kOutputTypes, saved.outputType);
    y += 32;
    label(kQualityLabel, "&Qualité vidéo (adresse YouTube) :", left, y, 225);
    combo(kQualityCombo, fieldX, y, fieldWidth);
    fillChoices(kQualityCombo, kVideoQualities, saved.videoQuality);
    y += 32;
    label(kVideoFormatLabel, "Format &vidéo :", left, y, 220);
    combo(kVideoFormatCombo, fieldX, y, fieldWidth);
    fillChoices(kVideoFormatCombo, kVideoFormats, saved.videoFormat);
    y += 32;
    label(kAudioFormatLabel, "Format a&udio :", left, y, 220);
    combo(kAudioFormatCombo, fieldX, y, fieldWidth);
    fillChoices(kAudioFormatCombo, kAudioFormats, saved.audioFormat);
    y += 32;
    label(kVolumeLabel, "Volume de l'&original (0 à 100 %) :", left, y, 225);
    edit(kVolumeEdit, fieldX, y, 100);
    setText(kVolumeEdit, formatVolumePercent(saved.originalVolume));
    y += 32;
    label(kVoiceLabel, "Vo&ix française :", left, y, 220);
    combo(kVoiceCombo, fieldX, y, 430);
    fillVoices({}, {});
    y += 32;
    label(kRateLabel, "Vitesse de la voi&x (-10 à 10) :", left, y, 220);
    edit(kRateEdit, fieldX, y, 100);
    setText(kRateEdit, std::to_string(saved.voiceRate));
    y += 32;
    label(kModeLabel, "&Mode de traitement :", left, y, 220);
    combo(kModeCombo, fieldX, y, fieldWidth);
    fillChoices(kModeCombo, kModes, saved.mode);
    y += 36;
    label(kOutputDirLabel, "Dossier de so&rtie :", left, y, 220);
    y += 24;
    edit(kOutputDirEdit, left, y, 530);
    setText(kOutputDirEdit, saved.outputDir.empty() ? app.layout.defaultOutput : saved.outputDir);
    button(kChooseDirButton, "C&hoisir...", 560, y - 2, 120);
    y += 40;
    button(kStartButton, "&Démarrer le traitement", left, y, 220, BS_DEFPUSHBUTTON);
    button(kStopButton, "Arrêt&er", 250, y, 120);
    EnableWindow(item(kStopButton), FALSE);
    y += 40;
    label(kJournalLabel, "&Journal du traitement :", left, y, 330);
    // Counts the seconds of a job, so not announced: the journal and the bar are.
    createControl(L"STATIC", "", SS_RIGHT, 0, 360, y + 4, 320, 20, kElapsedLabel);
    y += 24;
    createControl(L"EDIT", "Prêt. Choisissez une source puis démarrez le traitement.",
                  WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY, WS_EX_CLIENTEDGE, left, y, 660,
                  92, kJournalText);
    y += 100;
    // Named by the label before it, as every field is.
    label(kProgressLabel, "Progression :", left, y - 2, 110);
    createControl(PROGRESS_CLASSW, "", 0, 0, 140, y, 540, 20, kProgressBar);
    SendMessageW(item(kProgressBar), PBM_SETRANGE32, 0, 100);
    y += 30;
    label(kResultLabel, "Fichier fi&nal :", left, y, 120);
    createControl(L"EDIT", "", WS_TABSTOP | ES_AUTOHSCROLL | ES_READONLY, WS_EX_CLIENTEDGE, 140, y, 400, 24,
                  kResultEdit);
    button(kOpenFolderButton, "Ouvrir &le dossier", 550, y - 2, 130);
    EnableWindow(item(kOpenFolderButton), FALSE);
}

HMENU createMenu() {
    const HMENU bar = CreateMenu();
    const HMENU file = CreatePopupMenu();
    AppendMenuW(file, MF_STRING, kMenuQuit, L"&Quitter\tAlt+F4");
    const HMENU help = CreatePopupMenu();
    AppendMenuW(help, MF_STRING, kMenuCheckUpdates, wide("&Vérifier les mises à jour").c_str());
    AppendMenuW(help, MF_STRING, kMenuAbout, wide("À &propos de Quovina").c_str());
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"&Fichier");
    appendToolsMenu(bar);
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(help), L"&Aide");
    return bar;
}

JobOptions currentOptions() {
    JobOptions options;
    options.source = getText(kSourceEdit);
    options.outputType = selectedChoice(kOutputTypeCombo, kOutputTypes);
    options.videoQuality = selectedChoice(kQualityCombo, kVideoQualities);
    options.videoFormat = selectedChoice(kVideoFormatCombo, kVideoFormats);
    options.audioFormat = selectedChoice(kAudioFormatCombo, kAudioFormats);
    options.mode = selectedChoice(kModeCombo, kModes);
    const LRESULT voice = SendMessageW(item(kVoiceCombo), CB_GETCURSEL, 0, 0);
    options.voiceName =
        (voice > 0 && static_cast<size_t>(voice) < app.voiceNames.size()) ? app.voiceNames[voice] : std::string();
    options.originalVolume = parseVolumePercent(getText(kVolumeEdit)).value_or(-1.0);
    options.voiceRate = parseRate(getText(kRateEdit)).value_or(99);
    const std::string dir(text::trim(getText(kOutputDirEdit)));
    options.outputDir = dir;
    return options;
}

void saveCurrentSettings() {
    JobOptions options = currentOptions();
    if (options.originalVolume < 0) options.originalVolume = 0.18;
    if (options.voiceRate == 99) options.voiceRate = 0;
    if (options.voiceName.empty()) options.voiceName = app.savedVoice;  // voices not listed yet
    if (path::clean(options.outputDir) == path::clean(app.layout.defaultOutput)) options.outputDir.clear();
    (void)saveSettings(app.layout.settings, options);
}

void setJournal(const std::string& value) {
    if (value == app.shownJournal) return;
    app.shownJournal = value;
    setText(kJournalText, value);
    NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, item(kJournalText), OBJID_CLIENT, CHILDID_SELF);
}

void setPercent(int percent) {
    if (percent == app.shownPercent) return;
    const bool grew = percent > app.shownPercent && app.shownPercent >= 0;
    app.shownPercent = percent;
    SendMessageW(item(kProgressBar), PBM_SETPOS, percent, 0);
    NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, item(kProgressBar), OBJID_CLIENT, CHILDID_SELF);
    if (grew) Beep(760, 18);
}

void setElapsed(std::chrono::seconds elapsed) {
    const std::string value = "Temps écoulé : " + formatElapsed(elapsed);
    if (value == app.shownElapsed) return;
    app.shownElapsed = value;
    setText(kElapsedLabel, value);
}

void setRunning(bool running) {
    for (int id : {kSourceEdit, kBrowseButton, kOutputTypeCombo, kQualityCombo, kVideoFormatCombo, kAudioFormatCombo,
                   kVolumeEdit, kVoiceCombo, kRateEdit, kModeCombo, kOutputDirEdit, kChooseDirButton, kStartButton})
        EnableWindow(item(id), running ? FALSE : TRUE);
    EnableWindow(item(kStopButton), running ? TRUE : FALSE);
}

void focusJournal() {
    SetFocus(item(kJournalText));
    SendMessageW(item(kJournalText), EM_SETSEL, 0, 0);
}

void startJob() {
    if (app.job) return;
    if (ytDlpUpdateRunning()) {  // the engine would run yt-dlp while the updater replaces it
        messageBox("La mise à jour de yt-dlp est en cours. Démarrez le traitement quand elle est terminée.",
                   MB_OK | MB_ICONINFORMATION);
        return;
    }
    if (const auto refusal = installRefusal(app.layout)) {
        uiLog("Traitement refusé : " + *refusal);
        messageBox(*refusal, MB_OK | MB_ICONERROR);
        return;
    }
    JobOptions options = currentOptions();
    options.source = normalizedSource(options.source, path::dirName(platform::executablePath()));
    if (options.originalVolume < 0) {
        messageBox("Le volume de l'original doit être un pourcentage entre 0 et 100.", MB_OK | MB_ICONWARNING);
        SetFocus(item(kVolumeEdit));
        return;
    }
    if (options.voiceRate == 99) {
        messageBox("La vitesse de la voix doit être un nombre entier entre -10 et 10.", MB_OK | MB_ICONWARNING);
        SetFocus(item(kRateEdit));
        return;
    }
    if (const auto problem = optionsProblem(options)) {
        messageBox(*problem, MB_OK | MB_ICONWARNING);
        SetFocus(item(kSourceEdit));
        return;
    }
    saveCurrentSettings();
    auto job = EngineJob::start(app.layout, options);
    if (!job) {
        uiLog("Échec du démarrage du moteur : " + job.error().message());
        messageBox("Le moteur n'a pas pu être démarré.\n\n" + job.error().message(), MB_OK | MB_ICONERROR);
        return;
    }
    app.job = std::move(*job);
    app.resultFile.clear();
    setText(kResultEdit, "");
    EnableWindow(item(kOpenFolderButton), FALSE);
    app.shownPercent = -1;
    setPercent(0);
    setElapsed(std::chrono::seconds(0));
    setJournal("Traitement démarré.\r\nSource : " + options.source);
    setRunning(true);
    focusJournal();
    uiLog("Traitement lancé : " + options.source + " (sortie " + options.outputType + ", mode " + options.mode + ")");
}

std::string journalFor(const JobSnapshot& snapshot) {
    const ProgressView& view = snapshot.view;
    std::string progress = "Étape : " + view.stage + "\r\nProgression : " + std::to_string(view.percent) + " %";
    if (view.counter)
        progress += " (" + std::to_string(view.counter->first) + "/" + std::to_string(view.counter->second) + ")";
    if (!view.lastMessage.empty()) progress += "\r\nDernier message : " + view.lastMessage;
    return progress;
}

void finishJob(const JobSnapshot& snapshot) {
    const std::string outputDir = app.job->outputDir();
    const std::string source = app.job->source();
    app.job.reset();
    setRunning(false);
    setElapsed(snapshot.elapsed);
    if (snapshot.stopped) {
        setJournal("Traitement arrêté à votre demande.");
        uiLog("Traitement arrêté par l'utilisateur.");
    } else if (snapshot.exitCode == 0 && !snapshot.resultFile.empty()) {
        app.resultFile = snapshot.resultFile;
        setPercent(100);
        setText(kResultEdit, app.resultFile);
        EnableWindow(item(kOpenFolderButton), TRUE);
        setJournal("Traitement terminé.\r\nFichier final : " + app.resultFile);
        uiLog("Traitement terminé : " + app.resultFile);
    } else {
        std::string cause = snapshot.view.failure.empty() ? snapshot.view.lastMessage : snapshot.view.failure;
        if (snapshot.exitCode == 0) cause = "le fichier final est introuvable dans " + outputDir;
        // An old yt-dlp is the usual cause of a failed YouTube download: the remedy is named.
        const bool hint = suggestsYtDlpUpdate(source, snapshot.view.stage, cause);
        const std::string text = "Le traitement a échoué (code " + std::to_string(snapshot.exitCode) + ").\r\n" +
                                 cause + (hint ? "\r\n" + std::string(kYtDlpHint) : "") +
                                 "\r\nLe détail se trouve dans " + app.layout.workerLog + ".";
        setJournal(text);
        uiLog("Échec du traitement (code " + std::to_string(snapshot.exitCode) + ") : " + cause);
        focusJournal();
        messageBox("Le traitement a échoué.\n\n" + cause + (hint ? "\n\n" + std::string(kYtDlpHint) : ""),
                   MB_OK | MB_ICONERROR);
    }
    focusJournal();
}

void onTick() {
    if (!app.job) return;
    const JobSnapshot snapshot = app.job->snapshot();
    if (snapshot.finished) {
        finishJob(snapshot);
        return;
    }
    setJournal(journalFor(snapshot));
    setPercent(snapshot.view.percent);
    setElapsed(snapshot.elapsed);
}

void stopJob() {
    if (!app.job) return;
    setJournal("Arrêt du traitement en cours...");
    app.job->stop();
}

void browseSource() {
    wchar_t file[32768] = L"";
    const std::wstring filter =
        wide(std::string("Vidéos et sons (*.mp4, *.mkv, *.webm, *.mov, *.m4a, *.mp3, *.wav...)") + '\0' +
             "*.mp4;*.mkv;*.webm;*.mov;*.m4v;*.avi;*.m4a;*.mp3;*.aac;*.opus;*.ogg;*.wav" + '\0' + "Tous les fichiers" +
             '\0' + "*.*" + '\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = app.main;
    dialog.lpstrFilter = filter.c_str();
    dialog.lpstrFile = file;
    dialog.nMaxFile = static_cast<DWORD>(std::size(file));
    const std::wstring title = wide("Choisir la vidéo ou le son à traiter");
    dialog.lpstrTitle = title.c_str();
    dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    if (GetOpenFileNameW(&dialog)) setText(kSourceEdit, narrow(file));
    SetFocus(item(kSourceEdit));
}

void chooseOutputDir() {
    const std::wstring title = wide("Choisir le dossier où enregistrer les fichiers traités");
    BROWSEINFOW info{};
    info.hwndOwner = app.main;
    info.lpszTitle = title.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    if (PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info)) {
        wchar_t folder[MAX_PATH * 4] = L"";
        if (SHGetPathFromIDListEx(chosen, folder, static_cast<DWORD>(std::size(folder)), GPFIDL_DEFAULT))
            setText(kOutputDirEdit, narrow(folder));
        CoTaskMemFree(chosen);
    }
    SetFocus(item(kOutputDirEdit));
}

void openResultFolder() {
    if (app.resultFile.empty()) return;
    const std::string folder = path::dirName(app.resultFile);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(app.main, L"open", wide(folder).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) messageBox("Le dossier n'a pas pu être ouvert :\n" + folder, MB_OK | MB_ICONERROR);
}

void checkForUpdates() {
    if (!fsutil::fileExists(app.layout.launcher)) {
        messageBox("Le lanceur de mise à jour est introuvable.", MB_OK | MB_ICONERROR, "Mise à jour");
        return;
    }
    platform::ChildSpec spec;
    spec.program = app.layout.launcher;
    spec.args = {"/check-update"};
    spec.workDir = app.layout.root;
    spec.hideWindow = false;
    spec.tiedToParent = false;  // its questions outlive this window if it is closed
    auto started = platform::Child::start(spec);
    uiLog(started ? "Vérification des mises à jour demandée." : "Lanceur non démarré : " + started.error().message());
    if (!started)
        messageBox("Le lanceur de mise à jour n'a pas pu être démarré.\n\n" + started.error().message(),
                   MB_OK | MB_ICONERROR, "Mise à jour");
}

bool confirmClose() {
    if (!app.job) return true;
    if (messageBox("Un traitement est en cours. Voulez-vous l'arrêter et quitter Quovina ?",
                   MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return false;
    app.job.reset();  // stops the engine and waits for its followers
    uiLog("Traitement arrêté à la fermeture de la fenêtre.");
    return true;
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case kStartButton:
                    startJob();
                    return 0;
                case kStopButton:
                    stopJob();
                    return 0;
                case kBrowseButton:
                    browseSource();
                    return 0;
                case kChooseDirButton:
                    chooseOutputDir();
                    return 0;
                case kOpenFolderButton:
                    openResultFolder();
                    return 0;
                case kMenuCheckUpdates:
                    checkForUpdates();
                    return 0;
                case kMenuAbout:
                    messageBox("Quovina " + std::string(kVersion) +
                                   "\n\nDoublage en français de vidéos en anglais, espagnol, italien, allemand et "
                                   "néerlandais.\n\nDossier : " +
                                   app.layout.root,
                               MB_OK | MB_ICONINFORMATION, "À propos de Quovina");
                    return 0;
                case kMenuUpdateYtDlp:
                    startYtDlpUpdate(hwnd, app.layout, jobRunning());
                    return 0;
                case kMenuFreeWorkSpace:
                    freeWorkSpaceDialog(hwnd, app.layout, app.job ? std::optional(app.job->startedAt()) : std::nullopt);
                    return 0;
                case kMenuQuit:
                    PostMessageW(hwnd, WM_CLOSE, 0, 0);
                    return 0;
                default:
                    return 0;
            }
        case DM_GETDEFID:
            // Enter in any field starts the job, as the default button of a dialog would.
            return MAKELRESULT(kStartButton, DC_HASDEFID);
        case WM_INITMENUPOPUP:
            refreshToolsMenu(reinterpret_cast<HMENU>(wParam), app.layout);
            return 0;
        case kYtDlpUpdateDone:
            showYtDlpUpdate(hwnd, app.layout, lParam);
            return 0;
        case WM_COPYDATA:
            // A second start of the application: its window is not opened, its sources come here.
            if (const auto sources = receiveHandover(hwnd, lParam)) {
                uiLog("Deuxième démarrage de l'application : sources reçues (" + std::to_string(sources->size()) +
                      ").");
                if (!sources->empty()) enqueueSources(*sources);
                return TRUE;
            }
            return FALSE;
        case WM_TIMER:
            onTick();
            return 0;
        case kVoicesReady: {
            std::unique_ptr<std::vector<std::string>> voices(reinterpret_cast<std::vector<std::string>*>(lParam));
            fillVoices(*voices, app.savedVoice);
            uiLog("Voix Windows trouvées : " + std::to_string(voices->size()));
            return 0;
        }
        case WM_CLOSE:
            if (confirmClose()) {
                saveCurrentSettings();
                DestroyWindow(hwnd);
            }
            return 0;
        case WM_DESTROY:
            KillTimer(hwnd, kTimerId);
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

}  // namespace

void enqueueSources(const std::vector<std::string>& sources) {
    if (sources.empty() || app.job) return;
    setText(kSourceEdit, sources.front());
}

bool jobRunning() { return app.job != nullptr; }

int runAppWindow(HINSTANCE instance, const std::vector<std::string>& sources) {
    app.layout = layoutFor(path::dirName(platform::executablePath()));
    const JobOptions saved = loadSettings(app.layout.settings);
    app.savedVoice = saved.voiceName;
    uiLog("Application démarrée (" + std::string(kVersionTag) + ") dans " + app.layout.root);

    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    app.font = CreateFontIndirectW(&metrics.lfMessageFont);
    if (!app.font) app.font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kClassName;
    if (!RegisterClassExW(&windowClass)) {
        MessageBoxW(nullptr, wide("Impossible de préparer la fenêtre de Quovina.").c_str(), L"Quovina", MB_ICONERROR);
        return 1;
    }
    RECT frame{0, 0, 700, 675};
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, TRUE, WS_EX_CONTROLPARENT);
    app.main = CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, wide(kTitle).c_str(),
                               WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN,
                               CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                               nullptr, createMenu(), instance, nullptr);
    if (!app.main) {
        MessageBoxW(nullptr, wide("Impossible d'ouvrir la fenêtre de Quovina.").c_str(), L"Quovina", MB_ICONERROR);
        return 1;
    }
    createControls(saved);
    SetTimer(app.main, kTimerId, 100, nullptr);
    ShowWindow(app.main, SW_SHOW);
    UpdateWindow(app.main);
    SetForegroundWindow(app.main);
    SetFocus(item(kSourceEdit));
    enqueueSources(sources);

    // PowerShell takes seconds to list the voices: the window does not wait for it.
    const HWND target = app.main;
    std::thread([target] {
        auto voices = std::make_unique<std::vector<std::string>>(listInstalledVoices());
        if (PostMessageW(target, kVoicesReady, 0, reinterpret_cast<LPARAM>(voices.get()))) voices.release();
    }).detach();

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // The dialog manager gives Tab, Shift+Tab, Enter and the Alt letters of the labels.
        if (IsDialogMessageW(app.main, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

}  // namespace quovina::app
