/*
 * Decides whether a start is a console start and hands such a start to the console module. run
 * loads the module from beside the executable with dlopen and calls its entry. Every failure ends
 * the process with status 101, as does an entry that returns. launch spawns a fresh copy with
 * "--operator" and reaps it on a detached thread.
 */
#include "operator/console.hpp"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "platform/system.hpp"

extern char** environ;

namespace velmar::console {

namespace {

// _Exit skips stdio flushing and atexit handlers, so the message is flushed first.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "uygulama başlatılamadı: %s\n", message.c_str());
    std::fflush(nullptr);
    std::_Exit(101);
}

}  // namespace

bool requested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        // Only exact matches count, so "--operator=1" does not. argv[0] is skipped.
        if (a == "--operator" || a == "--keyhook") return true;
    }
    return false;
}

void run(int argc, char** argv) {
    auto exe = platform::executable_path();
    if (!exe) fail("çalışan programın yolu bulunamadı");
    // The module is found through the running executable's path, not the working directory or the
    // library search path.
    const auto path = exe->parent_path() / VELMAR_CONSOLE_MODULE;
    // Never unloaded: the process ends inside the console.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW makes unresolved symbols fail here, reported through dlerror, rather than later
    // mid-run.
    if (!module) fail(::dlerror());
    // dlsym gives null when the module lacks the entry symbol.
    auto entry = reinterpret_cast<ModuleEntry>(::dlsym(module, kModuleEntry));
    if (!entry) fail(path.string() + ": " + kModuleEntry + " yok");
    entry(argc, argv);
    std::fflush(nullptr);
    std::_Exit(101);  // the entry does not return
}

Result<void> launch() {
    auto exe = platform::executable_path();
    if (!exe) return Error("çalışan programın yolu bulunamadı");
    const std::string path = exe->string();
    // The arrays are writable because posix_spawn takes char* const argv[].
    char arg0[] = "velmar";
    char arg1[] = "--operator";
    char* args[] = {arg0, arg1, nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself rather than setting errno, hence strerror(rc).
    // The child inherits this process's environment.
    const int rc = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, args, environ);
    if (rc != 0) return Error(std::string("konsol başlatılamadı: ") + std::strerror(rc));
    // Not waited for: reap it in the background so it leaves no zombie.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return success();
}

}  // namespace velmar::console
