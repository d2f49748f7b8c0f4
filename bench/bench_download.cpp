// Download benchmark. Serves a 1 GiB and a 64 MiB file on loopback and reports, as ratios:
// - the downloader's wall and CPU time against curl on the same file, over HTTP and over HTTPS;
// - FileMd5 against md5sum on the same file;
// - the downloader's peak memory for the 1 GiB file against the 64 MiB one.
// Every measured client runs in a child process of its own, so its CPU time and peak memory are its own
// (the server stays in this process). The files are created under --work and deleted at the end.

#include "tests/support/TestCertificates.h"
#include "tests/support/TestHttpServer.h"
#include "updatemanager/src/model/FileMd5.h"
#include "updatemanager/src/net/BackgroundDownloader.h"
#include "updatemanager/src/net/SSLContextInitializer.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using Corvane::UpdateManager::BackgroundDownloader;
using Corvane::UpdateManager::DownloadStatus;

struct Run
{
    double wall = 0;     // seconds
    double cpu = 0;      // user + system seconds of the child
    long peakKiB = 0;    // peak resident set of the child
    bool ok = false;
};

// Runs `arguments` (argv[0] is the program path) as a child and measures it.
Run measure(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0)
    {
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    Run run;
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.peakKiB = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// Runs the two commands in turn, `rounds` times each, and keeps the best run (least wall time) of each, so
// that a disturbance of the shared machine does not decide a ratio. `output` is removed before each run.
std::pair<Run, Run> bestOfPairs(const std::vector<std::string>& ours, const std::vector<std::string>& reference,
                                int rounds, const std::string& output)
{
    std::pair<Run, Run> chosen;
    for (int i = 0; i < rounds; ++i)
    {
        for (int which = 0; which < 2; ++which)
        {
            if (!output.empty())
                fs::remove(output);
            const Run run = measure(which == 0 ? ours : reference);
            Run& best = which == 0 ? chosen.first : chosen.second;
            if (!run.ok)
            {
                std::cerr << "failed: " << (which == 0 ? ours : reference)[0] << std::endl;
                best = run;
                return chosen;
            }
            if (i == 0 || run.wall < best.wall)
                best = run;
        }
    }
    return chosen;
}

void writeFile(const std::string& path, std::int64_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> block(1 << 17); // 1 MiB
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::int64_t written = 0; written < size; written += 8 * static_cast<std::int64_t>(block.size()))
    {
        for (std::uint64_t& word : block)
        {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(8 * block.size()));
    }
}

// Child mode: one single download without a checksum (curl does not check one either).
int download(const std::string& url, const std::string& path)
{
    Poco::Corvane::SSLContextInitializer tls;
    auto downloader = std::make_shared<BackgroundDownloader>();
    downloader->StartDownload(BackgroundDownloader::Data(url, path, "", 0, 0, ""), true);
    while (downloader->GetStatus() == DownloadStatus::Idle || downloader->GetStatus() == DownloadStatus::Downloading)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    downloader->StopDownload(true);
    return downloader->GetStatus() == DownloadStatus::Complete ? 0 : 1;
}

std::string ratio(double ours, double theirs)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", theirs > 0 ? ours / theirs : 0.0);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string self = fs::canonical(fs::path("/proc/self/exe")).string();
    if (argc == 4 && std::string(argv[1]) == "--download")
        return download(argv[2], argv[3]);
    if (argc == 3 && std::string(argv[1]) == "--md5")
        return Corvane::UpdateManager::FileMd5(argv[2]).size() == 32 ? 0 : 1;

    std::string workRoot = ".";
    if (argc == 3 && std::string(argv[1]) == "--work")
        workRoot = argv[2];
    const fs::path work = fs::path(workRoot) / fs::unique_path("bench-download-%%%%-%%%%");
    fs::create_directories(work);
    const std::string big = (work / "big.bin").string();
    const std::string small = (work / "small.bin").string();
    const std::string out = (work / "out.bin").string();
    constexpr std::int64_t GiB = 1024LL * 1024 * 1024;
    writeFile(big, GiB);
    writeFile(small, 64LL * 1024 * 1024);

    int result = 0;
    {
        Corvane::Testing::TestCertificates certificates;
        certificates.trustTestCaOnly(); // inherited by the children
        Corvane::Testing::TestHttpServer plain;
        plain.serveFolder(work.string());
        Corvane::Testing::TestHttpServer::Options secureOptions;
        secureOptions.secure = true;
        secureOptions.certificateFile = certificates.serverCertificate();
        secureOptions.keyFile = certificates.serverKey();
        Corvane::Testing::TestHttpServer secure(secureOptions);
        secure.serveFolder(work.string());

        const int rounds = 5;
        std::cout << "file: 1 GiB on loopback; best of " << rounds << " runs each; ratio = ours / reference\n";
        for (const Corvane::Testing::TestHttpServer* server : {&plain, &secure})
        {
            const std::string url = server->url("/big.bin");
            const auto [ours, curl] =
                bestOfPairs({self, "--download", url, out},
                            {"curl", "-s", "-f", "--cacert", certificates.caFile(), "-o", out, url}, rounds, out);
            result |= (ours.ok && curl.ok) ? 0 : 1;
            const char* scheme = server == &plain ? "HTTP " : "HTTPS";
            std::cout << scheme << " download wall " << ours.wall << " s vs curl " << curl.wall
                      << " s: ratio " << ratio(ours.wall, curl.wall) << "; CPU " << ours.cpu << " s vs curl "
                      << curl.cpu << " s: ratio " << ratio(ours.cpu, curl.cpu) << "\n";
        }
        fs::remove(out);

        const auto [ourMd5, md5sum] = bestOfPairs({self, "--md5", big}, {"md5sum", big}, rounds, "");
        std::cout << "FileMd5 wall " << ourMd5.wall << " s vs md5sum " << md5sum.wall << " s: ratio "
                  << ratio(ourMd5.wall, md5sum.wall) << "\n";

        const Run bigRun = measure({self, "--download", plain.url("/big.bin"), out});
        fs::remove(out);
        const Run smallRun = measure({self, "--download", plain.url("/small.bin"), out});
        fs::remove(out);
        std::cout << "peak memory 1 GiB download " << bigRun.peakKiB << " KiB vs 64 MiB download "
                  << smallRun.peakKiB << " KiB: ratio " << ratio(static_cast<double>(bigRun.peakKiB),
                                                                  static_cast<double>(smallRun.peakKiB))
                  << "\n";
        result |= (ourMd5.ok && md5sum.ok && bigRun.ok && smallRun.ok) ? 0 : 1;
    }
    fs::remove_all(work);
    return result;
}
