// Stands in for a product that the updater relaunches: records the argument vector it was given, one
// argument per NUL-terminated record, in the file named by ARGV_DUMP_FILE, and exits with code 7.
// With ARGV_DUMP_STATE_FILE set it also records there what it inherited, one fact a line:
//   descriptor N TARGET     for every open descriptor (before this program opened any)
//   sigpipe-blocked 0|1     whether SIGPIPE is in its signal mask
//   sigpipe-action default|ignore|handler
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string inheritedDescriptors()
{
    std::string lines;
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr)
        return "descriptor unknown\n";
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder))
    {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own)
            continue;
        char target[PATH_MAX] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        lines += std::string("descriptor ") + entry->d_name + " " + (n > 0 ? std::string(target, n) : "?") + "\n";
    }
    ::closedir(folder);
    return lines;
}

std::string signalFacts()
{
    sigset_t mask;
    sigemptyset(&mask);
    ::sigprocmask(SIG_BLOCK, nullptr, &mask);
    struct sigaction action{};
    ::sigaction(SIGPIPE, nullptr, &action);
    const char* kind = action.sa_handler == SIG_DFL ? "default" : action.sa_handler == SIG_IGN ? "ignore" : "handler";
    return std::string("sigpipe-blocked ") + (sigismember(&mask, SIGPIPE) == 1 ? "1" : "0") + "\nsigpipe-action " +
           kind + "\n";
}

bool writeFile(const char* path, const std::string& bytes)
{
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr)
        return false;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    return std::fclose(out) == 0;
}

} // namespace

int main(int argc, char* argv[])
{
    const std::string inherited = inheritedDescriptors() + signalFacts();
    const char* target = std::getenv("ARGV_DUMP_FILE");
    if (target == nullptr)
        return 2;
    std::string arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(argv[i], std::char_traits<char>::length(argv[i]) + 1);
    if (!writeFile(target, arguments))
        return 3;
    if (const char* stateFile = std::getenv("ARGV_DUMP_STATE_FILE"); stateFile != nullptr && !writeFile(stateFile, inherited))
        return 4;
    return 7;
}
