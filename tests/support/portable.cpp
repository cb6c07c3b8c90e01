#include "portable.h"
#include "utf8_path.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace portable {

#ifdef _WIN32
namespace {

std::wstring wide(const std::string& utf8) {
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

} // namespace
#endif

// Names and values are UTF-8.
void setEnv(const std::string& name, const std::string& value) {
#ifdef _WIN32
    _wputenv_s(wide(name).c_str(), wide(value).c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

void unsetEnv(const std::string& name) {
#ifdef _WIN32
    _wputenv_s(wide(name).c_str(), L""); // an empty value removes the variable
#else
    unsetenv(name.c_str());
#endif
}

long processId() {
#ifdef _WIN32
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(getpid());
#endif
}

std::filesystem::path makeTempDir(const std::string& prefix) {
    std::random_device seed;
    std::mt19937_64 random(seed() ^ static_cast<std::uint64_t>(processId()));
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name =
            prefix + std::to_string(processId()) + "-" + std::to_string(random() % 1000000);
        const std::filesystem::path dir = base / files::pathFromUtf8(name);
        std::error_code ec;
        if (std::filesystem::create_directory(dir, ec)) // false when it exists already
            return dir;
        if (ec)
            break;
    }
    throw std::runtime_error("cannot create a temporary folder under " + base.string());
}

#ifdef _WIN32
namespace {

// The Linux path of a Windows path, through Wine's own translation; the text unchanged
// when it is not a Windows path or Wine is not there.
std::string hostPath(const std::string& path) {
    using ToUnix = char*(__cdecl*)(const wchar_t*);
    static const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    const bool windowsPath = path.size() >= 2 && path[1] == ':';
    if (!toUnix || !windowsPath)
        return path;
    char* unix = toUnix(wide(path).c_str());
    if (!unix) { // Wine translates only paths whose folders exist; Z: is the root anyway
        std::string out = path;
        if (out[0] != 'Z' && out[0] != 'z')
            return path;
        out.erase(0, 2);
        for (char& c : out)
            if (c == '\\')
                c = '/';
        return out;
    }
    std::string out = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return out;
}

// One argument of a Windows command line (the quoting CommandLineToArgvW undoes).
std::wstring quoted(const std::string& arg) {
    const std::wstring a = wide(arg);
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : a) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

} // namespace

int runHostProgram(const std::vector<std::string>& argv) {
    // Wine starts a Linux program but neither waits for it nor learns its exit status, so
    // a shell runs it and leaves the status in a file, which this side waits for.
    const std::filesystem::path status =
        std::filesystem::path("Z:\\tmp") /
        ("vorn-run-" + std::to_string(processId()) + "-" + std::to_string(GetTickCount64()));
    const std::string statusHost = hostPath(status.string()); // ASCII only
    std::wstring command = L"Z:\\bin\\sh -c " +
                           quoted("\"$@\"; echo $? >\"$0.tmp\" && mv \"$0.tmp\" \"$0\"") + L" " +
                           quoted(statusHost);
    for (const std::string& a : argv)
        command += L" " + quoted(hostPath(a));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
        return -1;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(status);
        int code = -1;
        if (in >> code) {
            in.close();
            std::error_code ec;
            std::filesystem::remove(status, ec);
            return code;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}
#else
int runHostProgram(const std::vector<std::string>& argv) {
    std::vector<std::string> args = argv;
    std::vector<char*> cargv;
    for (auto& a : args)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, cargv[0], nullptr, nullptr, cargv.data(), environ) != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

} // namespace portable
