#include <windows.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cmdline.hpp"
#include "platform/process.hpp"
#include "platform/win32/wide.hpp"

namespace quovina::platform {
namespace {

using win32::narrow;
using win32::wide;

HANDLE asHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
intptr_t asInt(HANDLE h) { return reinterpret_cast<intptr_t>(h); }

// Owns a HANDLE for the length of a scope unless released.
class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE h = nullptr) : h_(h) {}
    ~ScopedHandle() {
        if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    HANDLE get() const { return h_; }
    HANDLE release() { return std::exchange(h_, nullptr); }
    HANDLE* out() { return &h_; }

private:
    HANDLE h_;
};

HANDLE inheritableNul(DWORD access) {
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &security, OPEN_EXISTING, 0, nullptr);
}

HANDLE inheritableCopy(HANDLE h) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

std::wstring_view variableName(std::wstring_view entry) {
    // "=C:=C:\folder", the current folder of a drive, has its name after a leading '='.
    return entry.substr(0, entry.find(L'=', 1));
}

// Variable names compare without regard to letter case: CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN.
int compareNames(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
}

// The installer's environment block with `changes` applied, kept in the order Windows keeps it
// (names sorted without regard to letter case), each entry NUL-terminated, then one more NUL.
std::wstring environmentBlock(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::vector<std::wstring> entries;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
            const std::wstring_view name = variableName(entry);
            const bool replaced = std::any_of(changes.begin(), changes.end(), [&](const auto& change) {
                return compareNames(wide(change.first), name) == CSTR_EQUAL;
            });
            if (!replaced) entries.emplace_back(entry);
        }
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : changes) entries.push_back(wide(name + "=" + value));
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return compareNames(variableName(a), variableName(b)) == CSTR_LESS_THAN;
    });
    std::wstring result;
    for (const auto& entry : entries) result.append(entry).push_back(L'\0');
    result.push_back(L'\0');
    return result;
}

void closeOwned(intptr_t& handle) {
    if (handle != -1) CloseHandle(asHandle(std::exchange(handle, -1)));
}

}  // namespace

std::string consoleOutputText(std::string_view bytes) {
    if (bytes.empty()) return {};
    const int size = static_cast<int>(bytes.size());
    const int length = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), size, nullptr, 0);
    if (length <= 0) return std::string(bytes);
    std::wstring text(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), size, text.data(), length);
    return narrow(text);
}

Child::~Child() {
    closeOwned(pipe_);
    closeOwned(process_);
    // Closing the job ends whatever of the tree still runs: nothing outlives its Child.
    closeOwned(job_);
}

Child::Child(Child&& other) noexcept
    : process_(other.process_),
      reaped_(other.reaped_.load()),
      job_(other.job_),
      pipe_(other.pipe_),
      exitCode_(other.exitCode_),
      output_(std::move(other.output_)) {
    other.process_ = other.job_ = other.pipe_ = -1;
}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // The handles this Child owned are closed as its destructor would (its job with them);
        // the members themselves stay alive to take the other's values.
        closeOwned(pipe_);
        closeOwned(process_);
        closeOwned(job_);
        process_ = std::exchange(other.process_, -1);
        reaped_ = other.reaped_.load();
        job_ = std::exchange(other.job_, -1);
        pipe_ = std::exchange(other.pipe_, -1);
        exitCode_ = other.exitCode_;
        output_ = std::move(other.output_);
    }
    return *this;
}

Result<Child> Child::start(const ChildSpec& spec) {
    ScopedHandle input(inheritableNul(GENERIC_READ));
    if (input.get() == INVALID_HANDLE_VALUE) return std::unexpected(systemError("NUL", GetLastError()));

    ScopedHandle output;
    ScopedHandle readEnd;
    switch (spec.output) {
        case ChildOutput::Null:
            *output.out() = inheritableNul(GENERIC_WRITE);
            if (output.get() == INVALID_HANDLE_VALUE) return std::unexpected(systemError("NUL", GetLastError()));
            break;
        case ChildOutput::Capture: {
            SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
            HANDLE writeEnd = nullptr;
            if (!CreatePipe(readEnd.out(), &writeEnd, &security, 0))
                return std::unexpected(systemError(spec.program, GetLastError()));
            *output.out() = inheritableCopy(writeEnd);
            CloseHandle(writeEnd);
            if (!output.get()) return std::unexpected(systemError(spec.program, GetLastError()));
            break;
        }
        case ChildOutput::File:
            if (!spec.outputFile || !spec.outputFile->isOpen()) return fail(spec.program + " : sortie invalide");
            *output.out() = inheritableCopy(asHandle(spec.outputFile->nativeHandle()));
            if (!output.get()) return std::unexpected(systemError(spec.program, GetLastError()));
            break;
    }

    // Only these two handles are inherited, whatever else the installer has open: a log or a
    // download open on another thread must not stay locked by a long-running child.
    HANDLE inherited[2] = {input.get(), output.get()};
    SIZE_T attributeSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
    std::vector<char> attributeStore(attributeSize);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeStore.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attributeSize))
        return std::unexpected(systemError(spec.program, GetLastError()));
    UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                              nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | (spec.hideWindow ? STARTF_USESHOWWINDOW : 0);
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = output.get();
    startup.StartupInfo.hStdError = output.get();
    startup.lpAttributeList = attributes;

    // A job object ties the child's own children to it: killing the job ends the whole tree.
    ScopedHandle job(spec.tiedToParent ? CreateJobObjectW(nullptr, nullptr) : nullptr);
    if (job.get()) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }

    std::wstring commandLine =
        wide(spec.rawCommandLine.empty() ? buildWindowsCommandLine(spec.program, spec.args) : spec.rawCommandLine);
    const std::wstring program = wide(spec.program);
    const std::wstring workDir = wide(spec.workDir);
    std::wstring environment;
    if (!spec.environment.empty()) environment = environmentBlock(spec.environment);
    PROCESS_INFORMATION info{};
    // Started suspended so that it is inside the job before it can start anything itself.
    const DWORD flags = EXTENDED_STARTUPINFO_PRESENT | (job.get() ? CREATE_SUSPENDED : 0) |
                        (environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT);
    const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                                        environment.empty() ? nullptr : environment.data(),
                                        spec.workDir.empty() ? nullptr : workDir.c_str(), &startup.StartupInfo, &info);
    const DWORD startError = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    if (!started) return std::unexpected(systemError(spec.program, startError));

    if (job.get() && !AssignProcessToJobObject(job.get(), info.hProcess)) {
        CloseHandle(job.release());
    }
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);

    Child child;
    child.process_ = asInt(info.hProcess);
    child.job_ = job.get() ? asInt(job.release()) : -1;
    child.pipe_ = readEnd.get() ? asInt(readEnd.release()) : -1;
    return child;
}

Result<void> Child::wait() {
    if (process_ == -1 || reaped_) return fail("processus non démarré");
    if (pipe_ != -1) {
        char buffer[8192];
        DWORD n = 0;
        while (ReadFile(asHandle(pipe_), buffer, sizeof buffer, &n, nullptr) && n > 0) output_.append(buffer, n);
        CloseHandle(asHandle(pipe_));
        pipe_ = -1;
    }
    if (WaitForSingleObject(asHandle(process_), INFINITE) == WAIT_FAILED)
        return std::unexpected(systemError("WaitForSingleObject", GetLastError()));
    DWORD code = 0;
    GetExitCodeProcess(asHandle(process_), &code);
    exitCode_ = static_cast<long>(code);
    reaped_ = true;
    if (code != 0) return std::unexpected(exitStatusError(code));
    return {};
}

void Child::kill() noexcept {
    if (process_ == -1) return;
    // The direct child first, so that its exit code is the kill's; then what it started.
    if (!reaped_) TerminateProcess(asHandle(process_), 1);
    if (job_ != -1) TerminateJobObject(asHandle(job_), 1);
}

}  // namespace quovina::platform
