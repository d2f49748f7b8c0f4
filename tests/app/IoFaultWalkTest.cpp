// Whole installs of the real updater in which one file operation fails as a full, broken or read-only disk
// makes it fail. A first run counts the operations that change files in the download folder (the download,
// the staging of the unpacked entries, the commit into the product folder, the confirmation, the run lock)
// and in the user's Library folder (the log, the window's place, the private state); then, for every N up to
// that count, a run from the same start has its Nth operation fail, with ENOSPC, EIO, EROFS and EDQUOT in
// turn. Each such run ends by itself as the product relaunched or, when it waits for its user after a failed
// install, once the user quits its window; it tells its reason when it did not install, and leaves the
// product folder exactly as the old release or exactly as the new one. A run without faults after it then
// installs the new release and leaves nothing of its work behind.
//
// Two walks: a plain install (no keys, no block map, no rollout share), and one that writes every private
// state file as well: a release signed with a key made by openssl and trusted through the bundle's
// resources, a block map offered in the description (so the installer is kept as the next update's base) and
// a rollout share below everyone (so the installation's bucket is drawn and kept). After each of its faulted
// runs every state file that is there reads back whole, and the good run records version 2.0 as installed.
#include "tests/app/UpdaterRunFixture.h"
#include "tests/app/WindowOnScreen.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/Md5Of.h"
#include "tests/common/Noise.h"
#include "tests/common/TempFolder.h"
#include "tests/common/TestZip.h"
#include "tests/support/TestHttpServer.h"

#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;
using Tree = std::map<std::string, std::string>;

const std::string shim = IO_FAULT_SHIM_PATH;
const std::string publishRelease = PUBLISH_RELEASE_PATH;
// Runs at once, each for a product of its own (so that each finds its own window): each waits mostly on its
// window and the loopback server.
constexpr int parallelRuns = 3;
// A run that has not ended after this long hangs; it is killed and counted as a failure.
constexpr int secondsToHang = 60;
const int errors[] = {ENOSPC, EIO, EROFS, EDQUOT};
// The share of the walk that keeps state: below everyone, so that each installation draws its bucket. The one
// bucket it leaves out (99) comes once in a hundred draws; an attempt that meets it is made again from the
// start, at most this many times, since what the walk checks is an install.
const std::string rolloutShare = "99";
constexpr int triesWhenLeftOut = 5;

// A file's content as a failure message shows it: itself when short, else its size and MD5.
std::string Shown(const std::string& content)
{
    return content.size() <= 40 ? content : std::to_string(content.size()) + " bytes, MD5 " + Md5Of(content);
}

// Every file and link below `folder` with its content (Shown); links show as "-> TARGET".
Tree Files(const std::string& folder)
{
    Tree files;
    if (!fs::exists(folder))
        return files;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it)
    {
        const fs::file_status status = fs::symlink_status(it->path());
        const std::string name = it->path().lexically_relative(folder).string();
        if (fs::is_symlink(status))
            files[name] = "-> " + fs::read_symlink(it->path()).string();
        else if (fs::is_regular_file(status))
            files[name] = Shown(readWholeFile(it->path().string()));
        else if (fs::is_directory(status) && fs::is_empty(it->path()))
            files[name + "/"] = "";
    }
    return files;
}

std::string Describe(const Tree& tree)
{
    std::string text;
    for (const auto& [name, content] : tree)
        text += "  " + name + ": " + content + "\n";
    return text;
}

const Tree olderRelease{{"version", "1.0"}, {"big", "old big"}, {"mine", "the user's"}, {"lib/old", "old lib"}};

Tree NewerRelease()
{
    return {{"version", "2.0"},
            {"big", Noise(600 * 1024, 1)},
            {"lib/one", std::string(5000, 'a')},
            {"lib/two", std::string(7000, 'b')},
            {"lib/deeper/three", "three"}};
}

// What a good install leaves: the old release with the new one's files over it.
Tree Updated()
{
    Tree files = olderRelease;
    for (const auto& [name, content] : NewerRelease())
        files[name] = content;
    Tree shown;
    for (const auto& [name, content] : files)
        shown[name] = Shown(content);
    return shown;
}

Tree Older()
{
    Tree shown;
    for (const auto& [name, content] : olderRelease)
        shown[name] = Shown(content);
    return shown;
}

std::string Archive()
{
    TestZip zip;
    zip.folder("Product/");
    zip.folder("Product/lib/");
    zip.folder("Product/lib/deeper/");
    for (const auto& [name, content] : NewerRelease())
        zip.deflatedFile("Product/" + name, content);
    return zip.bytes();
}

// One walk: the stem of its products' SKUs and whether its install writes the private state files (a signed
// release with a block map and a rollout share) or none of them.
struct Walk
{
    std::string skuStem;
    bool keepsState = false;
};

const Walk plainWalk{"FAULTS", false};
const Walk stateWalk{"STATE", true};

std::string Sku(const Walk& walk, int worker) { return walk.skuStem + std::to_string(worker); }

// The one line that tells why the update of `sku` was not installed, or empty.
std::string ReasonLine(const std::string& errorText, const std::string& sku)
{
    const std::string start = "Update of " + sku + " ";
    const std::size_t at = errorText.find(start);
    return at == std::string::npos ? std::string() : errorText.substr(at, errorText.find('\n', at) - at);
}

// Whether `line` is the line of a failed update: "... not installed: REASON." or, when the release is known
// and the disk had no room for it, "... to version V failed: REASON.".
bool TellsWhyItFailed(const std::string& line, const std::string& sku)
{
    const std::string start = "Update of " + sku + " ";
    return line.rfind(start + "not installed: ", 0) == 0 ||
           (line.rfind(start + "to version ", 0) == 0 && line.find(" failed: ") != std::string::npos);
}

// The count that the shim left in its counter file.
std::uint64_t CountIn(const std::string& counter)
{
    const std::string bytes = readWholeFile(counter);
    std::uint64_t count = 0;
    if (bytes.size() == sizeof count)
        std::memcpy(&count, bytes.data(), sizeof count);
    return count;
}

// One run from the start: the product folder holds the old release, nothing else was done before.
class Place
{
public:
    const std::string sku;

    // `environment`: what every run adds to its environment (the bundle's resources, for one).
    Place(std::string sku_, std::vector<std::string> environment) : sku(std::move(sku_)), extra(std::move(environment))
    {
        UpdaterRunFixture::PrepareFolders(folder);
        for (const auto& [name, content] : olderRelease)
            folder.write("downloads/Product/" + name, content);
    }

    struct Result
    {
        int exitCode = -1; // -1 when it did not exit
        bool hung = false; // killed after secondsToHang
        std::string errors;
    };

    // Runs the updater (with the shim when `shimEnvironment` is not empty) to its end. A run that waits for
    // its user after a failed install is quit as a user would: its window is clicked where the quit button
    // shows then (a click there lands on the progress bar before, or on the window of another run, and does
    // nothing). One that has not ended after secondsToHang is killed.
    Result run(const std::string& serverUrl, const std::vector<std::string>& shimEnvironment) const
    {
        fs::remove(file("relaunched-with"));
        fs::remove(file("err.txt"));
        const pid_t pid = spawn(serverUrl, shimEnvironment);
        Result result;
        int status = 0;
        const Clock::time_point started = Clock::now();
        while (::waitpid(pid, &status, WNOHANG) == 0)
        {
            if (Clock::now() - started > std::chrono::seconds(secondsToHang))
            {
                result.hung = true;
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            if (const std::optional<WindowPlace> window = FindWindow(sku))
                Click(*window, 375, titleBar + 80);
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.errors = readWholeFile(file("err.txt"));
        return result;
    }

    std::vector<std::string> faultEnvironment(std::uint64_t at, int error) const
    {
        return {"LD_PRELOAD=" + shim,
                "IO_FAULT_PATHS=" + file("downloads") + ":" + file("home/Library"),
                "IO_FAULT_COUNTER=" + file("counter"),
                "IO_FAULT_TRACE=" + file("trace"),
                "IO_FAULT_AT=" + std::to_string(at),
                "IO_FAULT_ERRNO=" + std::to_string(error)};
    }

    // Whether the product was relaunched as updated; nullopt when it was not relaunched at all.
    std::optional<bool> relaunchedAsUpdated() const
    {
        const std::vector<std::string> argv = UpdaterRunFixture::relaunchedWith(file("relaunched-with"));
        if (argv.empty())
            return std::nullopt;
        return argv.back() != "--disable-auto-update";
    }

    std::string log() const
    {
        std::string text;
        const std::string logs = file("home/Library/Logs/Corvane");
        for (fs::directory_iterator it(logs), end; fs::exists(logs) && it != end; ++it)
            text += it->path().extension() == ".log" ? readWholeFile(it->path().string()) : std::string();
        return text;
    }

    // A file of the user's private state, and the folder of the product's kept base.
    std::string stateFile(const std::string& name) const
    {
        return file("home/Library/Application Support/Corvane/" + name);
    }
    std::string baseFolder() const { return file("home/Library/Caches/Corvane/Bases/soft/" + sku); }

    Tree product() const { return Files(file("downloads/Product")); }
    // What the download folder holds besides the product folder.
    std::vector<std::string> leftInDownloads() const
    {
        std::vector<std::string> names;
        for (fs::directory_iterator it(file("downloads")), end; it != end; ++it)
            if (it->path().filename() != "Product")
                names.push_back(it->path().filename().string());
        return names;
    }

    // The operation that the shim made fail, as it traced it; empty when none failed.
    std::string failedOperation() const
    {
        std::istringstream in(readWholeFile(file("trace")));
        for (std::string line; std::getline(in, line);)
            if (line.find(" <- FAILED") != std::string::npos)
                return line.substr(line.find(' ') + 1, line.find(" <- FAILED") - line.find(' ') - 1);
        return {};
    }

    std::string file(const std::string& name) const { return folder.file(name); }

private:
    pid_t spawn(const std::string& serverUrl, const std::vector<std::string>& shimEnvironment) const
    {
        std::vector<std::string> variables = UpdaterRunFixture::EnvironmentIn(folder);
        variables.insert(variables.end(), shimEnvironment.begin(), shimEnvironment.end());
        variables.insert(variables.end(), extra.begin(), extra.end());
        const std::size_t own = variables.size();
        for (char** entry = environ; *entry != nullptr; ++entry)
        {
            const std::string inherited(*entry);
            const std::string name = inherited.substr(0, inherited.find('=') + 1);
            if (std::none_of(variables.begin(), variables.begin() + static_cast<std::ptrdiff_t>(own),
                             [&name](const std::string& mine) { return mine.rfind(name, 0) == 0; }))
                variables.push_back(inherited);
        }
        std::vector<std::string> args{UPDATER_PATH, "--product-sku", sku, "--server", serverUrl, "--",
                                      ARGV_DUMPER_PATH};
        std::vector<char*> envp;
        for (std::string& entry : variables)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, file("out.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, file("err.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, UPDATER_PATH, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            throw std::runtime_error("cannot start the updater: " + std::string(std::strerror(spawned)));
        return pid;
    }

    std::vector<std::string> extra;
    TempFolder folder;
};

// What one faulted run and the good run after it showed, as problems (empty when all is well).
struct Attempt
{
    std::uint64_t at = 0;
    std::string operation;  // the failed operation, as the shim traced it
    bool installedAtOnce = false;
    bool leftOut = false;   // a run was not offered the release: its installation's bucket is outside the share
    std::vector<std::string> problems;
};

// The counted operations of a run, one line each ("OPERATION PATH").
std::vector<std::string> TraceLines(const std::string& trace)
{
    std::vector<std::string> lines;
    std::istringstream in(readWholeFile(trace));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
}

bool LeftOut(const Place::Result& result)
{
    return result.errors.find("not offered to this installation yet") != std::string::npos;
}

// The version that the record of installed versions at `path` gives `sku` (empty when it names none), as a
// later run reads it; nullopt, with why, when it does not read back.
std::optional<std::string> RecordedVersion(const std::string& path, const std::string& sku, std::string& why)
{
    try
    {
        std::istringstream in(readWholeFile(path));
        boost::property_tree::ptree tree;
        boost::property_tree::read_json(in, tree);
        std::string version;
        for (const auto& [name, entry] : tree.get_child("installed"))
            if (entry.get<std::string>("product_sku") == sku)
                version = entry.get<std::string>("version");
        return version;
    }
    catch (const std::exception& error)
    {
        why = error.what();
        return std::nullopt;
    }
}

// The names in `folder` other than `known`: what a write left half-way.
std::vector<std::string> Strays(const std::string& folder, const std::vector<std::string>& known)
{
    std::vector<std::string> names;
    if (!fs::is_directory(folder))
        return names;
    for (fs::directory_iterator it(folder), end; it != end; ++it)
        if (std::find(known.begin(), known.end(), it->path().filename().string()) == known.end())
            names.push_back(it->path().filename().string());
    return names;
}

class IoFaultWalk : public ::testing::Test
{
protected:
    TestHttpServer server;
    const std::string archive = Archive();
    // The signed releases of the walk that keeps state, the maker's key and the bundle's resources.
    TempFolder maker;
    std::string publishedMap; // the block map that the publishing tool wrote beside each installer

    void SetUp() override
    {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the whole run needs an X server (the test command starts one)";
        for (int worker = 0; worker < parallelRuns; ++worker)
        {
            const std::string sku = Sku(plainWalk, worker);
            server.addFile("/files/" + sku + ".zip", archive);
            server.addFile("/api/resources/soft/" + sku + "/mac/latest",
                           "{\"resources\": [{\"product_sku\": \"" + sku + "\", \"permalink\": \"" +
                               server.url("/files/" + sku + ".zip") +
                               "\", \"version\": \"2.0\", \"resources_site_link\": \"http://example.invalid/\", "
                               "\"size\": \"" + std::to_string(archive.size()) + "\", \"checksum\": \"" +
                               Md5Of(archive) + "\"}]}");
        }
    }

    // Publishes the walk's release for each of its products with the publishing tool: signed with a key made by
    // openssl (its public half in the bundle's resources, beside what the build put there), with its block map
    // and a rollout share; the server serves the folder.
    void publishSigned(const Walk& walk)
    {
        const std::string key = maker.file("maker.key");
        const std::string resources = maker.file("resources");
        fs::create_directories(resources);
        const fs::path built = fs::path(UPDATER_PATH).parent_path() / "Resources";
        for (fs::directory_iterator it(built), end; fs::is_directory(built) && it != end; ++it)
            fs::copy_file(it->path(), fs::path(resources) / it->path().filename());
        ASSERT_EQ(runChild("/usr/bin/openssl", {"openssl", "genpkey", "-algorithm", "ed25519", "-out", key}).exitCode, 0);
        ASSERT_EQ(runChild("/usr/bin/openssl", {"openssl", "pkey", "-in", key, "-pubout", "-out",
                                                resources + "/update-keys.pem"}).exitCode, 0);
        for (int worker = 0; worker < parallelRuns; ++worker)
        {
            const std::string sku = Sku(walk, worker);
            const std::string installer = maker.write("installers/" + sku + ".zip", archive);
            const ChildResult published = runChild(
                publishRelease, {"publish-release", "--folder", maker.file("site"), "--base-url", server.baseUrl(),
                                 "--sku", sku, "--version", "2.0", "--installer", installer, "--signing-key", key,
                                 "--rollout", rolloutShare});
            ASSERT_EQ(published.exitCode, 0) << published.output << published.errors;
        }
        const std::string map = maker.file("site/files/soft/" + Sku(walk, 0) + "/2.0/" + Sku(walk, 0) + ".zip.blockmap");
        ASSERT_TRUE(fs::is_regular_file(map)) << "the publishing tool writes the installer's block map";
        publishedMap = readWholeFile(map);
        server.serveFolder(maker.file("site"));
    }

    std::vector<std::string> environmentOf(const Walk& walk) const
    {
        if (!walk.keepsState)
            return {};
        return {"CORVANE_BUNDLE_RESOURCES_DIR=" + maker.file("resources")};
    }

    // The checks of a run without faults, with `what` naming the run in the problems.
    static void expectInstalled(const Place& place, const Place::Result& result, const std::string& what,
                                std::vector<std::string>& problems)
    {
        if (result.exitCode != 7)
            problems.push_back(what + " did not end as the product (exit " + std::to_string(result.exitCode) +
                               (result.hung ? ", killed as hanging" : "") + "):\n" + result.errors);
        if (place.relaunchedAsUpdated() != std::optional<bool>(true))
            problems.push_back(what + " did not relaunch the product as updated: " +
                               ReasonLine(result.errors, place.sku));
        if (place.product() != Updated())
            problems.push_back(what + " left the product folder as\n" + Describe(place.product()));
        const std::string log = place.log();
        // A run after one that installed and recorded the release finds it installed and installs nothing.
        const bool foundInstalled = ReasonLine(result.errors, place.sku) ==
                                    "Update of " + place.sku + " to version 2.0 not needed: version 2.0 is installed.";
        if (!foundInstalled && log.find("Install of product 'soft/" + place.sku + "' succeeded") == std::string::npos)
            problems.push_back(what + "'s log does not tell the install succeeded:\n" + log);
        for (const std::string& name : place.leftInDownloads())
            if (name.rfind(".staging-", 0) == 0 || name == place.sku + ".zip" || name == place.sku + ".zip.confirm")
                problems.push_back(what + " left \"" + name + "\" in the download folder");
    }

    // The checks of a run whose operation `at` failed.
    static void expectOneRelease(const Place& place, const Place::Result& result, std::vector<std::string>& problems)
    {
        const std::optional<bool> updated = place.relaunchedAsUpdated();
        const Tree product = place.product();
        // It ends as the product relaunched, or (after a failed install) as its user quit it.
        const bool relaunched = result.exitCode == 7 && updated;
        const bool quit = result.exitCode == 0 && !updated;
        if (!relaunched && !quit)
            problems.push_back("the run did not end as the product relaunched nor as quit (exit " +
                               std::to_string(result.exitCode) + (result.hung ? ", killed as hanging" : "") +
                               "):\n" + result.errors);
        if (updated != std::optional<bool>(true) && !TellsWhyItFailed(ReasonLine(result.errors, place.sku), place.sku))
            problems.push_back("a failed run tells no reason:\n" + result.errors);
        if (updated == std::optional<bool>(true) && product != Updated())
            problems.push_back("relaunched as updated, but the product folder is\n" + Describe(product));
        if (product != Updated() && product != Older())
            problems.push_back("the product folder is neither release:\n" + Describe(product));
    }

    // The private state files that are there read back whole, as a later run reads them, and no write left a
    // file of its own beside them.
    void expectStateWhole(const Place& place, const std::string& after, std::vector<std::string>& problems) const
    {
        const std::string versions = place.stateFile("installed-versions.json");
        std::string why;
        const std::optional<std::string> recorded =
            fs::exists(versions) ? RecordedVersion(versions, place.sku, why) : std::string();
        if (!recorded)
            problems.push_back(after + ", installed-versions.json does not read back (" + why + "): " +
                               Shown(readWholeFile(versions)));
        else if (!recorded->empty() && *recorded != "2.0")
            problems.push_back(after + ", installed-versions.json records version \"" + *recorded + "\"");
        const std::string bucket = place.stateFile("rollout-bucket.json");
        if (fs::exists(bucket) && !std::regex_match(readWholeFile(bucket), std::regex("\\{\"bucket\": [0-9]{1,2}\\}\n")))
            problems.push_back(after + ", rollout-bucket.json holds " + Shown(readWholeFile(bucket)));
        const std::string base = place.baseFolder() + "/installer";
        if (fs::exists(base) && readWholeFile(base) != archive)
            problems.push_back(after + ", the kept base is " + Shown(readWholeFile(base)));
        const std::string map = place.baseFolder() + "/installer.blockmap";
        if (fs::exists(map) && readWholeFile(map) != publishedMap)
            problems.push_back(after + ", the base's block map is " + Shown(readWholeFile(map)));
        for (const std::string& stray : Strays(fs::path(versions).parent_path().string(),
                                               {"installed-versions.json", "rollout-bucket.json"}))
            problems.push_back(after + ", the private state folder holds \"" + stray + "\"");
        for (const std::string& stray : Strays(place.baseFolder(), {"installer", "installer.blockmap"}))
            problems.push_back(after + ", the base's folder holds \"" + stray + "\"");
    }

    // What the good run after a faulted one of the walk that keeps state must have kept: version 2.0 recorded
    // as installed, a bucket, and a run that installed or found 2.0 installed.
    void expectStateKept(const Place& place, const Place::Result& good, std::vector<std::string>& problems) const
    {
        expectStateWhole(place, "after the good run", problems);
        std::string why;
        if (RecordedVersion(place.stateFile("installed-versions.json"), place.sku, why) != std::optional<std::string>("2.0"))
            problems.push_back("the good run did not record version 2.0 as installed: " +
                               Shown(readWholeFile(place.stateFile("installed-versions.json"))));
        if (!fs::exists(place.stateFile("rollout-bucket.json")))
            problems.push_back("the good run keeps no rollout bucket");
        const std::string reason = ReasonLine(good.errors, place.sku);
        if (!reason.empty() && reason != "Update of " + place.sku + " to version 2.0 not needed: version 2.0 is installed.")
            problems.push_back("the good run says: " + reason);
    }

    Attempt attemptOnce(const Walk& walk, int worker, std::uint64_t at, const std::string& counted) const
    {
        Attempt a;
        a.at = at;
        const int error = errors[at % std::size(errors)];
        Place place(Sku(walk, worker), environmentOf(walk));
        const Place::Result faulted = place.run(server.baseUrl(), place.faultEnvironment(at, error));
        a.operation = place.failedOperation();
        if (a.operation.empty())
            a.operation = "none failed; counted first: " + counted;
        a.installedAtOnce = place.relaunchedAsUpdated() == std::optional<bool>(true);
        expectOneRelease(place, faulted, a.problems);
        if (walk.keepsState)
            expectStateWhole(place, "after the faulted run", a.problems);
        const Place::Result good = place.run(server.baseUrl(), {});
        a.leftOut = LeftOut(faulted) || LeftOut(good);
        expectInstalled(place, good, "the good run after it", a.problems);
        if (walk.keepsState)
            expectStateKept(place, good, a.problems);
        for (std::string& problem : a.problems)
            problem = "with operation " + std::to_string(at) + " (" + a.operation + ") failing with " +
                      std::strerror(error) + ": " + problem;
        return a;
    }

    Attempt attempt(const Walk& walk, int worker, std::uint64_t at, const std::string& counted) const
    {
        Attempt a = attemptOnce(walk, worker, at, counted);
        for (int tries = 1; a.leftOut && tries < triesWhenLeftOut; ++tries)
            a = attemptOnce(walk, worker, at, counted);
        return a;
    }

    // Runs `counting` without faults, counting its operations (again from the start while the rollout leaves it
    // out); the checks of a good run, as problems.
    std::vector<std::string> count(const Walk& walk, std::unique_ptr<Place>& counting) const
    {
        Place::Result counted;
        for (int tries = 0; tries == 0 || (LeftOut(counted) && tries < triesWhenLeftOut); ++tries)
        {
            counting = std::make_unique<Place>(Sku(walk, 0), environmentOf(walk));
            counted = counting->run(server.baseUrl(), counting->faultEnvironment(0, ENOSPC));
        }
        std::vector<std::string> problems;
        expectInstalled(*counting, counted, "the counting run", problems);
        if (walk.keepsState)
            expectStateKept(*counting, counted, problems);
        return problems;
    }

    // Faults every operation from 1 to `total` in turn, several runs at once.
    std::vector<Attempt> walkAll(const Walk& walk, const std::vector<std::string>& operations) const
    {
        std::atomic<std::uint64_t> next{1};
        std::mutex collecting;
        std::vector<Attempt> attempts;
        std::vector<std::future<void>> workers;
        for (int worker = 0; worker < parallelRuns; ++worker)
            workers.push_back(std::async(std::launch::async, [&, worker] {
                for (std::uint64_t at = next++; at <= operations.size(); at = next++)
                {
                    Attempt a = attempt(walk, worker, at, operations[at - 1]);
                    const std::lock_guard<std::mutex> lock(collecting);
                    attempts.push_back(std::move(a));
                }
            }));
        for (std::future<void>& worker : workers)
            worker.get();
        return attempts;
    }

    // The whole walk: the counting run, which must make each write of Written, then a faulted run and a good
    // one for every operation.
    void walkEvery(const Walk& walk)
    {
        const Clock::time_point started = Clock::now();
        std::unique_ptr<Place> counting;
        const std::vector<std::string> problems = count(walk, counting);
        ASSERT_TRUE(problems.empty()) << problems.front();
        const std::uint64_t total = CountIn(counting->file("counter"));
        const std::vector<std::string> operations = TraceLines(counting->file("trace"));
        ASSERT_EQ(operations.size(), total);
        ASSERT_GT(total, 20u) << "the shim sees the run's writes:\n" << readWholeFile(counting->file("trace"));
        for (const std::string& what : Written(walk, *counting))
            EXPECT_TRUE(std::any_of(operations.begin(), operations.end(),
                                    [&what](const std::string& line) { return line.find(what) != std::string::npos; }))
                << "no counted operation names " << what;

        const std::vector<Attempt> attempts = walkAll(walk, operations);
        std::size_t installedAtOnce = 0;
        for (const Attempt& a : attempts)
        {
            installedAtOnce += a.installedAtOnce ? 1 : 0;
            if (a.leftOut)
                ADD_FAILURE() << "operation " << a.at << ": the rollout left every try out";
            for (const std::string& problem : a.problems)
                ADD_FAILURE() << problem;
        }
        EXPECT_EQ(attempts.size(), total);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
        std::cout << total << " operations walked in " << seconds << " s; " << installedAtOnce
                  << " of the faulted runs installed all the same, the others told why they did not\n";
    }

    // What the install of `place` writes (parts of trace lines): the download, the staging, the commit into the
    // product folder, the run lock, the confirmation, the log; and in the walk that keeps state, each state file
    // renamed into place.
    static std::vector<std::string> Written(const Walk& walk, const Place& place)
    {
        std::vector<std::string> written{"pwrite " + place.file("downloads/" + place.sku + ".zip"), ".staging-",
                                         "commit", "rename " + place.file("downloads/Product"), ".updating-",
                                         ".confirm", "Logs/Corvane/"};
        if (!walk.keepsState)
            return written;
        for (const char* state : {"installed-versions.json", "rollout-bucket.json"})
            written.push_back("rename " + place.stateFile(state));
        for (const char* base : {"installer", "installer.blockmap"})
            written.push_back("rename " + place.baseFolder() + "/" + std::string(base));
        return written;
    }
};

TEST_F(IoFaultWalk, EveryFailedOperationLeavesOneReleaseAndAWorkingNextRun)
{
    walkEvery(plainWalk);
}

// The install of a signed release with a block map and a rollout share: besides the product, it records the
// installed version, draws and keeps the installation's rollout bucket, and keeps the installer with its map
// as the next update's base.
TEST_F(IoFaultWalk, EveryFailedOperationLeavesThePrivateStateReadableAndAWorkingNextRun)
{
    publishSigned(stateWalk);
    walkEvery(stateWalk);
}

} // namespace
} // namespace Corvane::Testing
