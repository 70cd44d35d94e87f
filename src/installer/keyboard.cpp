// The keyboard filter. The wizard is a plain window, not a dialog, so the dialog manager's Tab,
// Enter, Escape and Alt-letter handling is not there; this filter, placed in the message loop in
// front of dispatch, gives them back, page by page.

#include <algorithm>

#include "installer/wizard.hpp"
#include "runstate/state.hpp"

namespace quovina::installer {

namespace {

// The Alt letters: the control clicked, or 0 where the letter does nothing on this page.
Handle altLetterTarget(const InstallerWindow& w, uintptr_t key) {
    const int step = w.currentStep;
    switch (key) {
        case 'A':
            return step >= kWelcome && step <= kProgress ? w.cancelButton : 0;
        case 'C':
            return step == kSummary ? w.desktopCheck : 0;
        case 'F':
            return step == kResult ? w.closeButton : 0;
        case 'I':
            return step == kSummary ? w.installButton : 0;
        case 'L':
            return step == kResult && installState.succeeded.load() ? w.launchCheck : 0;
        case 'P':
            return step == kFolder || step == kSummary ? w.previousButton : 0;
        case 'R':
            return step == kFolder ? w.browseButton : 0;
        case 'S':
            return step == kWelcome || step == kFolder ? w.nextButton : 0;
        default:
            return 0;
    }
}

Handle defaultButton(const InstallerWindow& w) {
    switch (w.currentStep) {
        case kWelcome:
        case kFolder:
            return w.nextButton;
        case kSummary:
            return w.installButton;
        case kResult:
            return w.closeButton;
        default:
            return 0;
    }
}

bool enterClickable(const InstallerWindow& w, Handle control) {
    const Handle clickable[] = {w.browseButton,   w.desktopCheck,  w.launchCheck,  w.nextButton,
                                w.previousButton, w.installButton, w.cancelButton, w.closeButton};
    return control != 0 && std::ranges::find(clickable, control) != std::end(clickable);
}

}  // namespace

std::vector<Handle> focusOrder(const InstallerWindow& w) {
    switch (w.currentStep) {
        case kWelcome:
            return {w.welcomeText, w.nextButton, w.cancelButton};
        case kFolder:
            return {w.folderEdit, w.browseButton, w.previousButton, w.nextButton, w.cancelButton};
        case kSummary:
            return {w.summaryText, w.desktopCheck, w.previousButton, w.installButton, w.cancelButton};
        case kProgress:
            return {w.statusText, w.cancelButton};
        case kResult:
            if (installState.succeeded.load()) return {w.resultText, w.launchCheck, w.closeButton};
            return {w.resultText, w.closeButton};
        default:
            return {};
    }
}

void activate(InstallerWindow& w, Handle control) {
    if (control != 0) w.system->sendMessage(control, winapi::kBmClick, 0, 0);
}

void moveFocus(InstallerWindow& w, bool backward) {
    const auto order = focusOrder(w);
    if (order.empty()) return;
    const Handle focused = w.system->getFocus();
    const auto found = std::ranges::find(order, focused);
    const long last = static_cast<long>(order.size()) - 1;
    const long i = found == order.end() ? -1 : static_cast<long>(found - order.begin());
    long next;
    if (backward)
        next = i <= 0 ? last : i - 1;
    else
        next = i == -1 || i == last ? 0 : i + 1;
    w.system->setFocus(order[static_cast<size_t>(next)]);
}

bool handleKeyMessage(InstallerWindow& w, const KeyMessage& message) {
    if (message.message == winapi::kWmSysKeyDown) {
        if (message.wParam < 'A' || message.wParam > 'S') return false;
        const Handle target = altLetterTarget(w, message.wParam);
        if (target == 0) return false;  // the system's default treatment
        activate(w, target);
        return true;
    }
    if (message.message != winapi::kWmKeyDown) return false;

    switch (message.wParam) {
        case winapi::kVkTab:
            moveFocus(w, w.system->shiftDown());
            return true;
        case winapi::kVkReturn: {
            const Handle focused = w.system->getFocus();
            activate(w, enterClickable(w, focused) ? focused : defaultButton(w));
            return true;
        }
        case winapi::kVkEscape:
            activate(w, w.currentStep == kResult ? w.closeButton : w.cancelButton);
            return true;
        default:
            return false;
    }
}

}  // namespace quovina::installer
