#pragma once
// A recording stand-in for the window system: controls with their texts, visibility, check
// state and progress position, the focus, beeps, accessibility events, message boxes and the
// quit message. BM_CLICK behaves as on Windows: the control takes the focus, a check box toggles,
// and the click reaches the window procedure as a command.

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "installer/wizard.hpp"

namespace quovina::installer::testing {

struct FakeControl {
    std::string className;
    std::string text;
    uint32_t style = 0;
    uint32_t exStyle = 0;
    int x = 0, y = 0, width = 0, height = 0;
    int id = 0;
    bool visible = true;
    bool enabled = true;
    intptr_t check = 0;
    intptr_t position = 0;
    intptr_t rangeLow = 0, rangeHigh = 100;
    intptr_t font = 0;
    int selections = 0;  // EM_SETSEL 0, 0 received
};

struct FakeBox {
    std::string title;
    std::string text;
    uint32_t flags;
};

struct FakeEvent {
    uint32_t event;
    Handle window;
};

class FakeWindowSystem : public WindowSystem {
public:
    InstallerWindow* wizard = nullptr;
    static constexpr Handle kMain = 1;

    std::map<Handle, FakeControl> controls;
    std::vector<Handle> creationOrder;
    Handle focus = 0;
    bool shift = false;
    std::vector<FakeEvent> events;
    int beeps = 0;
    std::vector<FakeBox> boxes;
    std::vector<int> quits;
    bool classRegisters = true;
    bool mainWindowOpens = true;
    bool timerRunning = false;
    bool loopRan = false;
    // Answers of the folder picker, in order; nullopt is a cancelled dialog.
    std::deque<std::optional<std::string>> pickerAnswers;
    std::vector<std::string> pickerInitialFolders;
    std::vector<std::pair<std::string, std::string>> started;  // program, working folder
    Result<void> startResult;
    std::vector<std::pair<std::string, bool>> tasks;  // folder, desktop shortcut

    FakeControl& control(Handle h) { return controls.at(h); }

    bool registerWindowClass() override { return classRegisters; }
    Handle createMainWindow() override { return mainWindowOpens ? kMain : 0; }
    void startTimer(Handle) override { timerRunning = true; }
    void killTimer(Handle) override { timerRunning = false; }
    void showMainWindow(Handle) override {}
    void runMessageLoop() override { loopRan = true; }
    void postQuit(int code) override { quits.push_back(code); }

    Handle createControl(uint32_t exStyle, std::string_view className, const std::string& text, uint32_t style, int x,
                         int y, int width, int height, int id) override {
        const Handle h = 100 + creationOrder.size();
        FakeControl c;
        c.className = className;
        c.text = text;
        c.style = style;
        c.exStyle = exStyle;
        c.x = x, c.y = y, c.width = width, c.height = height;
        c.id = id;
        controls[h] = c;
        creationOrder.push_back(h);
        return h;
    }

    intptr_t sendMessage(Handle h, uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        FakeControl& c = control(h);
        switch (message) {
            case winapi::kWmSetFont:
                c.font = static_cast<intptr_t>(wParam);
                return 0;
            case winapi::kEmSetSel:
                if (wParam == 0 && lParam == 0) ++c.selections;
                return 0;
            case winapi::kBmGetCheck:
                return c.check;
            case winapi::kBmSetCheck:
                c.check = static_cast<intptr_t>(wParam);
                return 0;
            case winapi::kPbmSetPos:
                c.position = static_cast<intptr_t>(wParam);
                return 0;
            case winapi::kPbmSetRange32:
                c.rangeLow = static_cast<intptr_t>(wParam);
                c.rangeHigh = lParam;
                return 0;
            case winapi::kBmClick:
                if (!c.enabled) return 0;
                focus = h;
                if ((c.style & 0xF) == 3) c.check = c.check ? 0 : 1;
                (void)wndProc(*wizard, winapi::kWmCommand, static_cast<uintptr_t>(c.id), 0);
                return 0;
            default:
                return 0;
        }
    }

    intptr_t defaultGuiFont() override { return 17017; }
    void showWindow(Handle h, int command) override { control(h).visible = command != winapi::kSwHide; }
    void enableWindow(Handle h, bool enabled) override { control(h).enabled = enabled; }
    void setText(Handle h, const std::string& text) override { control(h).text = text; }
    std::string getText(Handle h) override { return control(h).text; }
    void setFocus(Handle h) override { focus = h; }
    Handle getFocus() override { return focus; }
    bool shiftDown() override { return shift; }
    void notifyWinEvent(uint32_t event, Handle window, int32_t objectId, int32_t childId) override {
        if (objectId == winapi::kObjIdClient && childId == winapi::kChildIdSelf) events.push_back({event, window});
    }
    void beep(uint32_t frequency, uint32_t milliseconds) override {
        if (frequency == 760 && milliseconds == 18) ++beeps;
    }
    int messageBox(const std::string& title, const std::string& text, uint32_t flags) override {
        boxes.push_back({title, text, flags});
        return 1;
    }
    std::optional<std::string> pickFolder(Handle owner, const std::string& initialFolder) override {
        if (owner != kMain) return std::nullopt;
        pickerInitialFolders.push_back(initialFolder);
        if (pickerAnswers.empty()) return std::nullopt;
        auto answer = pickerAnswers.front();
        pickerAnswers.pop_front();
        return answer;
    }
    Result<void> startDetached(const std::string& program, const std::string& workDir) override {
        started.emplace_back(program, workDir);
        return startResult;
    }
    void startInstallTask(const std::string& folder, bool desktopShortcut) override {
        tasks.emplace_back(folder, desktopShortcut);
    }

    std::vector<int> visibleIds() const {
        std::vector<int> ids;
        for (const Handle h : creationOrder)
            if (controls.at(h).visible) ids.push_back(controls.at(h).id);
        return ids;
    }
};

}  // namespace quovina::installer::testing
