// Test tool, run under Wine beside the wizard: reports the wizard's windows as one JSON line.
//
//   quovina_gui_inspect state         the main window, its 20 controls, the focus, other windows
//                                     of the wizard's process (message boxes, the folder dialog)
//   quovina_gui_inspect load NAME     loads a library by plain name (the planted-DLL control case)
//   quovina_gui_inspect hold SECONDS  waits: keeps the prefix's services up between two walks
//   quovina_gui_inspect events SECONDS  listens as a screen reader would: one line per name change
//                                     of the status text and per value change of the progress bar
//   quovina_gui_inspect shortcut PATH  the shortcut's target, arguments, working folder and
//                                     description, as the shell reads them
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "inspect.hpp"
#include "platform/shelllink.hpp"
#include "platform/win32/wide.hpp"

namespace {

using namespace quovina::inspect;

std::string rectOf(const RECT& r) {
    return array({std::to_string(r.left), std::to_string(r.top), std::to_string(r.right - r.left),
                  std::to_string(r.bottom - r.top)});
}

struct Collect {
    HWND parent;
    std::vector<std::string>* out;
};

BOOL CALLBACK addChild(HWND child, LPARAM param) {
    auto& collect = *reinterpret_cast<Collect*>(param);
    if (GetParent(child) != collect.parent) return TRUE;  // direct children only
    RECT rect{};
    GetWindowRect(child, &rect);
    MapWindowPoints(nullptr, collect.parent, reinterpret_cast<POINT*>(&rect), 2);
    const std::string cls = classOf(child);
    Object c;
    c.number("id", GetDlgCtrlID(child))
        .text("class", cls)
        .flag("visible", IsWindowVisible(child) != 0)
        .flag("enabled", IsWindowEnabled(child) != 0)
        .text("text", textOf(child))
        .number("style", static_cast<uint32_t>(GetWindowLongW(child, GWL_STYLE)))
        .number("exStyle", static_cast<uint32_t>(GetWindowLongW(child, GWL_EXSTYLE)))
        .add("rect", rectOf(rect));
    const std::string lower = quovina::text::asciiLower(cls);
    if (lower == "button") c.number("check", SendMessageW(child, BM_GETCHECK, 0, 0));
    if (lower == "msctls_progress32") {
        c.number("pos", SendMessageW(child, PBM_GETPOS, 0, 0));
        c.number("rangeLow", SendMessageW(child, PBM_GETRANGE, TRUE, 0));
        c.number("rangeHigh", SendMessageW(child, PBM_GETRANGE, FALSE, 0));
    }
    collect.out->push_back(c.str());
    return TRUE;
}

struct Others {
    DWORD process;
    HWND main;
    std::vector<std::string>* out;
};

BOOL CALLBACK addTopLevel(HWND window, LPARAM param) {
    auto& others = *reinterpret_cast<Others*>(param);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != others.process || window == others.main || !IsWindowVisible(window)) return TRUE;
    std::vector<std::string> children;
    Collect collect{window, &children};
    EnumChildWindows(window, addChild, reinterpret_cast<LPARAM>(&collect));
    others.out->push_back(
        Object().text("title", textOf(window)).text("class", classOf(window)).add("controls", array(children)).str());
    return TRUE;
}

int state() {
    const HWND main = FindWindowW(L"QuovinaInstaller2134", nullptr);
    Object report;
    report.flag("found", main != nullptr);
    if (!main) {
        print(report.str());
        return 0;
    }
    RECT rect{};
    GetWindowRect(main, &rect);
    report.text("title", textOf(main))
        .add("rect", rectOf(rect))
        .flag("visible", IsWindowVisible(main) != 0)
        .flag("enabled", IsWindowEnabled(main) != 0)
        .number("style", static_cast<uint32_t>(GetWindowLongW(main, GWL_STYLE)));

    DWORD process = 0;
    const DWORD thread = GetWindowThreadProcessId(main, &process);
    GUITHREADINFO gui{};
    gui.cbSize = sizeof(gui);
    if (GetGUIThreadInfo(thread, &gui) && gui.hwndFocus) {
        report.number("focus", GetParent(gui.hwndFocus) == main ? GetDlgCtrlID(gui.hwndFocus) : 0);
        report.text("focusClass", classOf(gui.hwndFocus));
    } else {
        report.add("focus", "null");
    }
    std::vector<std::string> controls;
    Collect collect{main, &controls};
    EnumChildWindows(main, addChild, reinterpret_cast<LPARAM>(&collect));
    report.add("controls", array(controls));

    std::vector<std::string> others;
    Others find{process, main, &others};
    EnumWindows(addTopLevel, reinterpret_cast<LPARAM>(&find));
    report.add("others", array(others));
    print(report.str());
    return 0;
}

void CALLBACK onEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD, DWORD) {
    if (object != OBJID_CLIENT || child != CHILDID_SELF || !window) return;
    const int id = GetDlgCtrlID(window);
    if (event == EVENT_OBJECT_NAMECHANGE && id == 110)
        print(Object().text("event", "name").text("text", textOf(window)).str());
    else if (event == EVENT_OBJECT_VALUECHANGE && id == 111)
        print(Object().text("event", "value").number("pos", SendMessageW(window, PBM_GETPOS, 0, 0)).str());
}

int events(int seconds) {
    const DWORD end = GetTickCount() + static_cast<DWORD>(seconds) * 1000;
    HWND main = nullptr;
    while (!(main = FindWindowW(L"QuovinaInstaller2134", nullptr))) {
        if (GetTickCount() > end) return 1;
        Sleep(50);
    }
    DWORD process = 0;
    GetWindowThreadProcessId(main, &process);
    const HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_VALUECHANGE, nullptr, onEvent,
                                               process, 0, WINEVENT_OUTOFCONTEXT);
    if (!hook) return 1;
    print(Object().text("event", "listening").str());
    SetTimer(nullptr, 0, 200, nullptr);
    MSG message;
    while (GetTickCount() < end && IsWindow(main) && GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    UnhookWinEvent(hook);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"state";
    if (command == L"state") return state();
    if (command == L"load" && argc > 2) {
        print(LoadLibraryW(argv[2]) ? "loaded" : "not loaded");
        return 0;
    }
    if (command == L"events" && argc > 2) return events(_wtoi(argv[2]));
    if (command == L"shortcut" && argc > 2) {
        const auto link = quovina::platform::readShortcut(quovina::platform::win32::narrow(argv[2]));
        if (!link) {
            print(Object().text("error", link.error().message()).str());
            return 1;
        }
        print(Object()
                  .text("target", link->target)
                  .text("arguments", link->arguments)
                  .text("workDir", link->workingDirectory)
                  .text("description", link->description)
                  .str());
        return 0;
    }
    if (command == L"hold" && argc > 2) {
        Sleep(static_cast<DWORD>(_wtoi(argv[2])) * 1000);
        return 0;
    }
    print("usage: quovina_gui_inspect state | load NAME | events SECONDS | hold SECONDS | shortcut PATH");
    return 2;
}
