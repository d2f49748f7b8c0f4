#pragma once

#include "platform/DownloadFolderService.h"
#include "platform/PlatformService.h"
#include "platform/SystemRoot.h"
#include "platform/TranslationService.h"
#include "tests/common/FakeDownloadFolder.h"
#include "tests/common/ForeignFileLock.h"
#include "tests/common/LogCapture.h"
#include "tests/common/Md5Of.h"
#include "tests/common/ScopedEnv.h"
#include "tests/common/TempFolder.h"
#include "tests/common/TestZip.h"
#include "tests/support/TestHttpServer.h"
#include "updatemanager/src/manager/UpdateManager.h"
#include "updatemanager/src/model/IEventListener.h"
#include "updatemanager/src/net/BackgroundDownloader.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Corvane::Testing {

using UpdateManager::DownloadProgressEvent;
using UpdateManager::InstallFinishedEvent;
using UpdateManager::ProductChangedEvent;
using UpdateManager::ProductKey;
using UpdateManager::ProductListChangedEvent;
using UpdateManager::ProductStatus;
using UpdateManager::ScannedProduct;
namespace LaunchFlags = UpdateManager::LaunchFlags;


// Answers the translation query as a test wants (by default as an Intel machine: no such entry).
class FakeTranslation : public Platform::TranslationService
{
public:
    Platform::TranslationAnswer answer;
    Platform::TranslationAnswer runningTranslated() override { return answer; }
};

// Writes down every event of a manager as a short line, with the product's status at that moment.
class EventJournal : public UpdateManager::IEventListener<ProductChangedEvent>,
                     public UpdateManager::IEventListener<DownloadProgressEvent>,
                     public UpdateManager::IEventListener<InstallFinishedEvent>,
                     public UpdateManager::IEventListener<ProductListChangedEvent>
{
public:
    void attach(UpdateManager::UpdateManager& manager_)
    {
        manager = &manager_;
        manager->AddListener(static_cast<UpdateManager::IEventListener<ProductChangedEvent>*>(this));
        manager->AddListener(static_cast<UpdateManager::IEventListener<DownloadProgressEvent>*>(this));
        manager->AddListener(static_cast<UpdateManager::IEventListener<InstallFinishedEvent>*>(this));
        manager->AddListener(static_cast<UpdateManager::IEventListener<ProductListChangedEvent>*>(this));
    }

    // The status is the one the rest of the program acts on (that of the hand-over while an install runs).
    void OnEvent(const ProductChangedEvent& e) override
    {
        const auto status = manager->GetStatus({e.id, e.type});
        add("changed " + e.id + " " + UpdateManager::StatusName(status));
    }
    // "progress ID" while the download runs; a pause, an interruption or the completion is told apart.
    void OnEvent(const DownloadProgressEvent& e) override
    {
        EXPECT_TRUE(e.completed ? e.progress == 100.0 : (e.progress >= 0.0 && e.progress <= 1.0)) << e.progress;
        const bool paused = manager->GetStatus({e.id, e.type}) == ProductStatus::DownloadPaused;
        add("progress " + e.id + (e.completed     ? " completed"
                                  : e.interrupted ? " interrupted"
                                  : paused        ? " paused"
                                                  : ""));
    }
    void OnEvent(const InstallFinishedEvent& e) override
    {
        finished.push_back(e);
        add("finished " + e.id + (e.uninstall ? " uninstall" : " install"));
    }
    void OnEvent(const ProductListChangedEvent&) override { add("list"); }

    // The lines so far; repeated lines in a row count once.
    std::vector<std::string> lines;
    // Every install-finished event, as it came.
    std::vector<InstallFinishedEvent> finished;
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

    // The lines in order without the progress of running downloads, whose number depends on how many ticks
    // see them (repeated lines in a row still count once): what a test expects to see, exactly.
    std::vector<std::string> milestones() const
    {
        std::vector<std::string> kept;
        for (const std::string& line : lines)
        {
            const bool running = line.rfind("progress ", 0) == 0 && line.find(' ', 9) == std::string::npos;
            if (!running && (kept.empty() || kept.back() != line))
                kept.push_back(line);
        }
        return kept;
    }
    // Forgets the lines so far: the next phase of a test is checked on its own.
    void clear() { lines.clear(); }

private:
    void add(const std::string& line)
    {
        if (lines.empty() || lines.back() != line)
            lines.push_back(line);
    }
    UpdateManager::UpdateManager* manager = nullptr;
};

// A manager against the test server, with its own download folder, system root and event journal. The
// product folder exists under the system root, so installs need no install helper.
class ManagerTest : public ::testing::Test
{
protected:
    TempFolder folder;
    ScopedEnv root{"CORVANE_INSTALL_HELPER_ROOT", folder.file("system")};
    ScopedEnv services{"CORVANE_XPC_SERVICE_DIR", folder.file("services")};
    ScopedEnv helperTools{"CORVANE_HELPER_TOOLS_DIR", folder.file("no-helper-here")};
    LogCapture log{{"update_manager", "download", "install", "web", "description"}};
    FakeDownloadFolder downloads{folder.file("downloads")};
    Platform::ScopedService<Platform::DownloadFolderService> downloadSeam{downloads};
    FakeTranslation translation;
    Platform::ScopedService<Platform::TranslationService> translationSeam{translation};
    TestHttpServer server;
    EventJournal journal;
    std::unique_ptr<UpdateManager::UpdateManager> manager;

    void SetUp() override
    {
        boost::filesystem::create_directories(folder.file(std::string("system") + Platform::productFolderPath));
        boost::filesystem::create_directories(folder.file("services"));
    }
    // The manager ends the install thread before the log capture and the folders go.
    void TearDown() override
    {
        for (std::thread& releaser : releasers)
            releaser.join();
        manager.reset();
    }

    // Lets the answers held by the server go on a little later, from another thread: a stop waits for the
    // transfer to move on, so it cannot be the one to release it.
    void releaseHeldSoon()
    {
        releasers.emplace_back([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            server.releaseHeld();
        });
    }
    std::vector<std::thread> releasers;

    UpdateManager::UpdateManager& makeManager(std::int32_t queueMode = 0, const std::string& serverUrl = "")
    {
        manager = std::make_unique<UpdateManager::UpdateManager>("", serverUrl.empty() ? server.baseUrl() : serverUrl,
                                                                 "mac", queueMode,
                                                                 UpdateManager::UpdateManager::RequestHeaders{});
        journal.attach(*manager);
        return *manager;
    }

    static std::string descriptionPath(const std::string& sku) { return "/api/resources/soft/" + sku + "/mac/latest"; }
    static std::string installerPath(const std::string& sku, const std::string& ext = ".zip")
    {
        return "/files/" + sku + ext;
    }

    // A product element of a resources answer (JSON text) for an installer served at `installer`.
    std::string element(const std::string& sku, const std::string& version, const std::string& installer,
                        const std::string& bytes, const std::string& checksum, const std::string& components = "")
    {
        std::string text = "{\"product_sku\": \"" + sku + "\", \"name\": \"" + sku + "\", \"permalink\": \"" +
                           server.url(installer) + "\", \"version\": \"" + version +
                           "\", \"resources_site_link\": \"http://example.invalid/\", \"size\": \"" +
                           std::to_string(bytes.size()) + "\", \"checksum\": \"" + checksum + "\"";
        if (!components.empty())
            text += ", \"components\": [" + components + "]";
        return text + "}";
    }

    // Serves `bytes` as the product's installer and a description of version 2.0 that names it.
    void publish(const std::string& sku, const std::string& bytes, const std::string& ext = ".zip",
                 const std::string& checksum = "-")
    {
        server.addFile(installerPath(sku, ext), bytes);
        server.addFile(descriptionPath(sku),
                       "{\"resources\": [" +
                           element(sku, "2.0", installerPath(sku, ext), bytes,
                                   checksum == "-" ? Md5Of(bytes) : checksum) +
                           "]}");
    }

    static std::string zipOf(const std::string& name, const std::string& content)
    {
        TestZip zip;
        zip.file(name, content);
        return zip.bytes();
    }

    // Serves `bytes` at "/files/" + fileName (kind + ".bin" when empty) and returns the element (JSON text)
    // of a component of that kind with that version ("hash"; "force" puts the product in component mode).
    std::string componentElement(const std::string& kind, const std::string& hash, const std::string& bytes,
                                 const std::string& fileName = "")
    {
        const std::string path = "/files/" + (fileName.empty() ? kind + ".bin" : fileName);
        server.addFile(path, bytes);
        return "{\"name\": \"" + kind + "-key\", \"permalink\": \"" + server.url(path) + "\", \"checksum\": \"" +
               Md5Of(bytes) + "\", \"hash\": \"" + hash + "\", \"kind\": \"" + kind + "\", \"size\": \"" +
               std::to_string(bytes.size()) + "\"}";
    }
    // Describes version 2.0 of the product with these component elements and a single installer that is
    // not served.
    void describeComponents(const std::string& sku, const std::vector<std::string>& components)
    {
        std::string list;
        for (const std::string& component : components)
            list += (list.empty() ? "" : ", ") + component;
        server.addFile(descriptionPath(sku), "{\"resources\": [" +
                                                 element(sku, "2.0", "/files/" + sku + ".zip", "zip", Md5Of("zip"),
                                                         list) +
                                                 "]}");
    }

    static ScannedProduct product(const std::string& sku)
    {
        ScannedProduct p;
        p.id = sku;
        p.type = "soft";
        p.name = sku;
        p.installedVersion = "0.0";
        return p;
    }

    ProductStatus status(const std::string& sku) const
    {
        return manager->GetProductInfo({sku, "soft"}).installer.status.load();
    }
    std::string downloaded(const std::string& name) const { return folder.file("downloads/" + name); }

    // Runs the manager's tick (as the window's timer does) until `done` or 20 seconds have passed.
    bool tickUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end)
        {
            manager->UpdateStates();
            manager->ProcessFinishedInstalls();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    bool tickUntilStatus(const std::string& sku, ProductStatus wanted)
    {
        return tickUntil([&] { return status(sku) == wanted; });
    }
};

} // namespace Corvane::Testing
