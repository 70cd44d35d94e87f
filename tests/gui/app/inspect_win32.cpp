// Test inspector of the application's GUI suite, run under Wine in the same prefix as the
// programs under test. Child controls are not X windows, so the suite reads and drives them from
// here. Titles and texts are UTF-8 on the command line (wide arguments) and in the output.
//
//   wait TITLE [MS]            waits for a visible top-level window with that exact title
//   gone TITLE [MS]            waits until there is none
//   dump TITLE                 one line per child: id, class, visible, enabled, focused, text (a
//                              progress bar's text is its position)
//   click TITLE CAPTION        clicks the button whose caption, without "&", is CAPTION
//   press TITLE ID             clicks the button with that control id (IDOK 1, IDYES 6, IDNO 7)
//   settext TITLE ID TEXT      replaces a control's text
//   select TITLE ID INDEX      selects an entry of a combo box (CBN_SELCHANGE sent, as for a user's choice)
//   items TITLE ID             the entries of a combo box, one per line
//   command TITLE ID           sends WM_COMMAND ID (menu commands)
//   focus TITLE ID             gives a control the focus
//   key TITLE VK [alt]         posts a key press (WM_KEYDOWN or, with alt, WM_SYSKEYDOWN) to the focus
//   rows TITLE ID              the rows of a list view, one per line, columns separated by "|"
//   pick TITLE ID ROW...       selects these rows of a list view (and only these) and focuses it
//   paste TITLE ID TEXT        puts TEXT ("\n" for a line end) on the clipboard and pastes it into a control
//   drop TITLE FILE...         posts WM_DROPFILES as if these files were dropped on the window
//   dpi TITLE DPI              sends WM_DPICHANGED as a move to a screen of that DPI would, the window
//                              staying where it is
//   layout TITLE               "screen|W|H", "window|L|T|R|B" (screen pixels), "client|W|H", then
//                              "ID|L|T|R|B" for each visible direct child, in client pixels
//   window TITLE               "N iconic|normal foreground|background": how many top-level windows
//                              have that title, and the state of the first
//   minimize TITLE             minimises the window
//   processes NAME             how many running processes have that file name
//   hold PATH MS               holds the file open, as a media player would (no sharing for delete)
// Exit code 0 on success, 1 when the window or control is not found in time.
#include <windows.h>

#include <commctrl.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "inspect.hpp"

namespace {

using quovina::inspect::className;
using quovina::inspect::utf8;

// WM_GETTEXT, not GetWindowTextW: across processes the latter reads only the caption, never an
// edit control's text.
std::wstring windowText(HWND h) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length)) return {};
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(h, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, 2000,
                        &copied);
    text.resize(static_cast<size_t>(copied));
    return text;
}

HWND findTopLevel(const std::wstring& title) {
    struct Search {
        const std::wstring* title;
        HWND found;
    } search{&title, nullptr};
    EnumWindows(
        [](HWND h, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            if (IsWindowVisible(h) && windowText(h) == *s->title) {
                s->found = h;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND waitFor(const std::wstring& title, int ms) {
    for (int waited = 0;; waited += 100) {
        if (HWND h = findTopLevel(title)) return h;
        if (waited >= ms) return nullptr;
        Sleep(100);
    }
}

std::vector<HWND> children(HWND parent) {
    std::vector<HWND> list;
    EnumChildWindows(
        parent,
        [](HWND h, LPARAM p) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&list));
    return list;
}

std::wstring withoutAmpersand(std::wstring text) {
    std::wstring out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

HWND focusOf(HWND top) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(top, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

void print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

std::string escaped(const std::wstring& text) {
    std::string out;
    for (char c : utf8(text)) {
        if (c == '\r') continue;
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// A list view's item, or a message's rectangle, travels through memory of the window's own process.
class RemoteItem {
public:
    explicit RemoteItem(HWND window) {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        if (process_) memory_ = VirtualAllocEx(process_, nullptr, 8192, MEM_COMMIT, PAGE_READWRITE);
    }
    ~RemoteItem() {
        if (memory_) VirtualFreeEx(process_, memory_, 0, MEM_RELEASE);
        if (process_) CloseHandle(process_);
    }
    bool ok() const { return memory_ != nullptr; }
    template <typename T>
    LPARAM put(const T& value) {
        return putBytes(&value, sizeof value);
    }
    LPARAM putBytes(const void* bytes, size_t size) {
        WriteProcessMemory(process_, memory_, bytes, size, nullptr);
        return reinterpret_cast<LPARAM>(memory_);
    }
    // Left to the window, which frees it (DragFinish).
    void release() { memory_ = nullptr; }
    wchar_t* textBuffer() const { return reinterpret_cast<wchar_t*>(static_cast<char*>(memory_) + 1024); }
    std::wstring text() const {
        std::wstring buffer(1024, L'\0');
        ReadProcessMemory(process_, textBuffer(), buffer.data(), buffer.size() * sizeof(wchar_t), nullptr);
        buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
        return buffer;
    }

private:
    HANDLE process_ = nullptr;
    void* memory_ = nullptr;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        print(
            "usage: quovina_app_inspect "
            "wait|gone|dump|click|press|settext|select|items|command|focus|key|rows|pick|paste|layout TITLE ...");
        return 2;
    }
    const std::wstring verb = argv[1], title = argv[2];
    if (verb == L"processes") {
        int count = 0;
        const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
            if (_wcsicmp(entry.szExeFile, title.c_str()) == 0) ++count;
        CloseHandle(snapshot);
        print(std::to_string(count));
        return 0;
    }
    if (verb == L"hold" && argc > 3) {
        const HANDLE file =
            CreateFileW(title.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 1;
        print("ouvert");
        std::fflush(stdout);
        Sleep(static_cast<DWORD>(_wtoi(argv[3])));
        CloseHandle(file);
        return 0;
    }
    if (verb == L"wait") return waitFor(title, argc > 3 ? _wtoi(argv[3]) : 15000) ? 0 : 1;
    if (verb == L"gone") {
        const int ms = argc > 3 ? _wtoi(argv[3]) : 15000;
        for (int waited = 0; findTopLevel(title); waited += 100) {
            if (waited >= ms) return 1;
            Sleep(100);
        }
        return 0;
    }
    const HWND top = waitFor(title, 10000);
    if (!top) {
        print("introuvable : " + utf8(title));
        return 1;
    }
    auto control = [&](const wchar_t* id) { return GetDlgItem(top, _wtoi(id)); };
    if (verb == L"window") {
        int count = 0;
        for (HWND h = GetTopWindow(nullptr); h; h = GetWindow(h, GW_HWNDNEXT))
            if (IsWindowVisible(h) && windowText(h) == title) ++count;
        print(std::to_string(count) + (IsIconic(top) ? " iconic" : " normal") +
              (GetForegroundWindow() == top ? " foreground" : " background"));
        return 0;
    }
    if (verb == L"minimize") return ShowWindow(top, SW_MINIMIZE) >= 0 ? 0 : 1;
    if (verb == L"dump") {
        const HWND focus = focusOf(top);
        for (HWND h : children(top)) {
            const std::wstring kind = className(h);
            const std::string text = _wcsicmp(kind.c_str(), PROGRESS_CLASSW) == 0
                                         ? std::to_string(SendMessageW(h, PBM_GETPOS, 0, 0))
                                         : escaped(windowText(h));
            print(std::to_string(GetDlgCtrlID(h)) + "|" + utf8(kind) + "|" + (IsWindowVisible(h) ? "v" : "-") +
                  (IsWindowEnabled(h) ? "e" : "-") + (h == focus ? "f" : "-") + "|" + text);
        }
        return 0;
    }
    if (verb == L"click" && argc > 3) {
        for (HWND h : children(top)) {
            if (_wcsicmp(className(h).c_str(), L"Button") == 0 && withoutAmpersand(windowText(h)) == argv[3]) {
                PostMessageW(h, BM_CLICK, 0, 0);
                return 0;
            }
        }
        print("bouton introuvable : " + utf8(argv[3]));
        return 1;
    }
    if (verb == L"press" && argc > 3) {
        const HWND h = control(argv[3]);
        if (!h) return 1;
        PostMessageW(h, BM_CLICK, 0, 0);
        return 0;
    }
    if (verb == L"settext" && argc > 4) return SendMessageW(control(argv[3]), WM_SETTEXT, 0, (LPARAM)argv[4]) ? 0 : 1;
    if (verb == L"select" && argc > 4) {
        // As a choice of the user's: the window hears of it.
        const HWND box = control(argv[3]);
        SendMessageW(box, CB_SETCURSEL, _wtoi(argv[4]), 0);
        SendMessageW(top, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(box), CBN_SELCHANGE), reinterpret_cast<LPARAM>(box));
        return 0;
    }
    if (verb == L"items" && argc > 3) {
        const HWND box = control(argv[3]);
        const LRESULT count = SendMessageW(box, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            std::wstring entry(static_cast<size_t>(SendMessageW(box, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
            SendMessageW(box, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(entry.data()));
            entry.resize(entry.size() - 1);
            print(utf8(entry));
        }
        return 0;
    }
    if (verb == L"command" && argc > 3) {
        PostMessageW(top, WM_COMMAND, MAKEWPARAM(_wtoi(argv[3]), 0), 0);
        return 0;
    }
    if (verb == L"focus" && argc > 3) {
        // SetFocus works only on the caller's own thread: join the window's input state first.
        const DWORD thread = GetWindowThreadProcessId(top, nullptr);
        AttachThreadInput(GetCurrentThreadId(), thread, TRUE);
        SetFocus(control(argv[3]));
        AttachThreadInput(GetCurrentThreadId(), thread, FALSE);
        return 0;
    }
    if (verb == L"key" && argc > 3) {
        const bool alt = argc > 4 && std::wstring(argv[4]) == L"alt";
        HWND target = focusOf(top);
        if (!target) target = top;
        const UINT vk = static_cast<UINT>(wcstoul(argv[3], nullptr, 0));
        PostMessageW(target, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, alt ? (1 | (1 << 29)) : 1);
        if (alt) PostMessageW(target, WM_SYSCHAR, vk | 0x20, 1 | (1 << 29));
        PostMessageW(target, alt ? WM_SYSKEYUP : WM_KEYUP, vk, (1u << 30) | (1u << 31) | 1 | (alt ? (1 << 29) : 0));
        return 0;
    }
    if (verb == L"rows" && argc > 3) {
        const HWND list = control(argv[3]);
        RemoteItem remote(list);
        if (!list || !remote.ok()) return 1;
        const HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
        const int columns = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
        const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        for (int row = 0; row < count; ++row) {
            std::string line;
            for (int column = 0; column < columns; ++column) {
                LVITEMW entry{};
                entry.iSubItem = column;
                entry.pszText = remote.textBuffer();
                entry.cchTextMax = 1024;
                SendMessageW(list, LVM_GETITEMTEXTW, row, remote.put(entry));
                line += (column ? "|" : "") + utf8(remote.text());
            }
            print(line);
        }
        return 0;
    }
    if (verb == L"pick" && argc > 3) {
        const HWND list = control(argv[3]);
        RemoteItem remote(list);
        if (!list || !remote.ok()) return 1;
        LVITEMW entry{};
        entry.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        entry.state = 0;
        SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), remote.put(entry));
        for (int i = 4; i < argc; ++i) {
            entry.state = LVIS_SELECTED | LVIS_FOCUSED;
            SendMessageW(list, LVM_SETITEMSTATE, _wtoi(argv[i]), remote.put(entry));
        }
        const DWORD thread = GetWindowThreadProcessId(top, nullptr);
        AttachThreadInput(GetCurrentThreadId(), thread, TRUE);
        SetFocus(list);
        AttachThreadInput(GetCurrentThreadId(), thread, FALSE);
        return 0;
    }
    if (verb == L"paste" && argc > 4) {
        std::wstring text;
        for (const wchar_t* c = argv[4]; *c; ++c) {
            if (c[0] == L'\\' && c[1] == L'n') {
                text += L"\r\n";
                ++c;
            } else {
                text += *c;
            }
        }
        const HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
        std::memcpy(GlobalLock(data), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        GlobalUnlock(data);
        if (!OpenClipboard(nullptr)) return 1;
        EmptyClipboard();
        SetClipboardData(CF_UNICODETEXT, data);
        CloseClipboard();
        SendMessageW(control(argv[3]), WM_PASTE, 0, 0);
        return 0;
    }
    if (verb == L"drop" && argc > 3) {
        // A DROPFILES block, then the wide names each ended by a null, and a final null. Fixed
        // memory is its own handle: the window's DragQueryFileW reads it in place.
        std::vector<char> block(sizeof(DROPFILES));
        auto* header = reinterpret_cast<DROPFILES*>(block.data());
        header->pFiles = sizeof(DROPFILES);
        header->fWide = TRUE;
        for (int i = 3; i < argc; ++i) {
            const auto* bytes = reinterpret_cast<const char*>(argv[i]);
            block.insert(block.end(), bytes, bytes + (wcslen(argv[i]) + 1) * sizeof(wchar_t));
        }
        block.insert(block.end(), sizeof(wchar_t), '\0');
        RemoteItem remote(top);
        if (!remote.ok() || block.size() > 8192) return 1;
        const LPARAM drop = remote.putBytes(block.data(), block.size());
        remote.release();
        return PostMessageW(top, WM_DROPFILES, static_cast<WPARAM>(drop), 0) ? 0 : 1;
    }
    if (verb == L"dpi" && argc > 3) {
        RemoteItem remote(top);
        if (!remote.ok()) return 1;
        RECT suggested{};
        GetWindowRect(top, &suggested);
        const WORD dpi = static_cast<WORD>(_wtoi(argv[3]));
        DWORD_PTR answer = 0;
        return SendMessageTimeoutW(top, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), remote.put(suggested), SMTO_ABORTIFHUNG,
                                   5000, &answer)
                   ? 0
                   : 1;
    }
    if (verb == L"layout") {
        RECT window{}, client{};
        GetWindowRect(top, &window);
        GetClientRect(top, &client);
        print("screen|" + std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "|" +
              std::to_string(GetSystemMetrics(SM_CYSCREEN)));
        print("window|" + std::to_string(window.left) + "|" + std::to_string(window.top) + "|" +
              std::to_string(window.right) + "|" + std::to_string(window.bottom));
        print("client|" + std::to_string(client.right) + "|" + std::to_string(client.bottom));
        for (HWND h : children(top)) {
            if (GetParent(h) != top || !IsWindowVisible(h)) continue;
            RECT r{};
            GetWindowRect(h, &r);
            MapWindowPoints(nullptr, top, reinterpret_cast<POINT*>(&r), 2);
            print(std::to_string(GetDlgCtrlID(h)) + "|" + std::to_string(r.left) + "|" + std::to_string(r.top) + "|" +
                  std::to_string(r.right) + "|" + std::to_string(r.bottom));
        }
        return 0;
    }
    print("commande inconnue");
    return 2;
}
