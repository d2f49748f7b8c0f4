/*
 * Reads the kernel release as up to three numbers and finds the file on disk that holds the code
 * at a given address. The two look-ups share no state, and each returns nullopt when the system
 * gives it nothing usable.
 */
#include "platform/SystemInfoService.h"

#include <dlfcn.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace Corvane::Platform {
namespace {

// The kernel release ("6.1.0-18-amd64") stands in for the system version; the dynamic loader and
// /proc/self/exe stand in for the image look-up.
class LinuxSystemInfoService final : public SystemInfoService
{
public:
    std::optional<OperatingSystemVersion> operatingSystemVersion() override
    {
        utsname info{};
        if (::uname(&info) != 0)
            return std::nullopt;
        OperatingSystemVersion v;
        int* parts[] = {&v.major, &v.minor, &v.patch};
        const char* p = info.release;
        // "6.1.0-18-amd64" gives 6, 1 and 0 and stops at the dash. A release that starts with a
        // non-digit gives nullopt, while "6.x" keeps the 6 and leaves the later parts at their
        // defaults. Numbers too large for an int are clamped to INT_MAX.
        for (int i = 0; i < 3; ++i)
        {
            if (*p < '0' || *p > '9')
                return i == 0 ? std::nullopt : std::optional<OperatingSystemVersion>(v);
            char* end = nullptr;
            long n = std::strtol(p, &end, 10);
            *parts[i] = n > INT_MAX ? INT_MAX : static_cast<int>(n);
            p = end;
            if (*p != '.')
                break;
            ++p;
        }
        return v;
    }

    std::optional<std::string> imagePathContaining(const void* address) override
    {
        Dl_info info{};
        if (::dladdr(address, &info) == 0)
            return std::nullopt;
        // For the main program the loader reports argv[0] (or nothing); ask the kernel for the real file.
        Dl_info mainInfo{};
        void* mainHandle = ::dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
        bool inMainProgram = false;
        if (mainHandle != nullptr)
        {
            // Two addresses lie in the same image when the loader reports the same base for both,
            // so the address of main identifies the main program.
            void* mainSymbol = ::dlsym(mainHandle, "main");
            if (mainSymbol != nullptr && ::dladdr(mainSymbol, &mainInfo) != 0)
                inMainProgram = mainInfo.dli_fbase == info.dli_fbase;
            ::dlclose(mainHandle);
        }
        if (inMainProgram || info.dli_fname == nullptr || info.dli_fname[0] == '\0')
        {
            char buffer[PATH_MAX];
            // readlink adds no terminating zero, so the string is built from the returned length.
            // If the link cannot be read, the loader's own name is used below.
            ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
            if (n > 0)
                return std::string(buffer, static_cast<std::size_t>(n));
        }
        if (info.dli_fname == nullptr)
            return std::nullopt;
        return std::string(info.dli_fname);
    }
};

} // namespace

std::unique_ptr<SystemInfoService> SystemInfoService::createDefault()
{
    return std::make_unique<LinuxSystemInfoService>();
}

} // namespace Corvane::Platform
