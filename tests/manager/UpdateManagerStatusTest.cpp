// Status evaluation from versions and from what lies in the download folder, and the translation query.
#include "tests/manager/ManagerFixture.h"
#include "updatemanager/src/install/ConfirmFile.h"

#include <ostream>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;
using UpdateManager::Installer;

struct EvaluationCase
{
    const char* name;
    ProductStatus before;
    const char* installed;
    const char* latest;
    const char* fileBytes; // null: no installer file
    const char* confirm;   // null: no confirmation file; "ok": one that matches; else its text
    ProductStatus expected;
    std::int64_t presentBytes;
};

void PrintTo(const EvaluationCase& c, std::ostream* out)
{
    *out << c.name;
}

class ManagerEvaluation : public ManagerTest, public ::testing::WithParamInterface<EvaluationCase>
{
};

TEST_P(ManagerEvaluation, GivesTheStatusOfTheVersionsAndTheFiles)
{
    const EvaluationCase& c = GetParam();
    makeManager();
    fs::create_directories(folder.file("downloads"));
    Installer installer;
    installer.id = "SKU1";
    installer.type = "soft";
    installer.installerFile = downloaded("SKU1.zip");
    installer.status = c.before;
    if (c.fileBytes != nullptr)
        folder.write("downloads/SKU1.zip", c.fileBytes);
    if (c.confirm != nullptr && std::string(c.confirm) == "ok")
        UpdateManager::WriteConfirm(installer, "", "", "");
    else if (c.confirm != nullptr)
        folder.write("downloads/SKU1.zip.confirm", c.confirm);

    manager->EvaluateStatus(installer, c.installed, c.latest);
    EXPECT_EQ(installer.status.load(), c.expected);
    EXPECT_EQ(installer.presentBytes, c.presentBytes);
    if (c.confirm != nullptr && std::string(c.confirm) != "ok")
    {
        EXPECT_FALSE(fs::exists(downloaded("SKU1.zip.confirm"))) << "a lying confirmation file is removed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManagerEvaluation,
    ::testing::Values(
        EvaluationCase{"NoLatestVersion", ProductStatus::Error, "0.0", "", nullptr, nullptr, ProductStatus::Unknown, 0},
        EvaluationCase{"SingleNumberLatest", ProductStatus::Error, "0.0", "7", nullptr, nullptr, ProductStatus::Unknown,
                       0},
        EvaluationCase{"InstalledEqualsLatestDespiteAFile", ProductStatus::Error, "2.0", "2.0", "abc", "ok",
                       ProductStatus::UpToDate, 0},
        EvaluationCase{"NoFile", ProductStatus::Error, "0.0", "2.0", nullptr, nullptr, ProductStatus::UpdateNeeded, 0},
        EvaluationCase{"PartialFile", ProductStatus::UpdateNeeded, "0.0", "2.0", "abcde", nullptr,
                       ProductStatus::DownloadPaused, 5},
        EvaluationCase{"InterruptedStaysInterrupted", ProductStatus::DownloadInterrupted, "0.0", "2.0", "abc", nullptr,
                       ProductStatus::DownloadInterrupted, 3},
        EvaluationCase{"ConfirmedFile", ProductStatus::UpdateNeeded, "1.0", "2.0", "abc", "ok",
                       ProductStatus::InstallerAvailable, 0},
        EvaluationCase{"LyingConfirmFile", ProductStatus::UpdateNeeded, "1.0", "2.0", "abc",
                       "{\"size\": \"999\", \"checksum\": \"x\", \"extension\": \".zip\"}",
                       ProductStatus::DownloadPaused, 3},
        EvaluationCase{"GarbageConfirmFile", ProductStatus::UpdateNeeded, "1.0", "2.0", "abc", "{{{{",
                       ProductStatus::DownloadPaused, 3},
        EvaluationCase{"InstallErrorSurvives", ProductStatus::InstallError, "0.0", "2.0", nullptr, nullptr,
                       ProductStatus::InstallError, 0},
        EvaluationCase{"DownloadInProgressIsLeftAlone", ProductStatus::DownloadInProgress, "0.0", "2.0", "abc", nullptr,
                       ProductStatus::DownloadInProgress, 0}),
    [](const ::testing::TestParamInfo<EvaluationCase>& param) { return param.param.name; });

struct TranslationCase
{
    const char* name;
    Platform::TranslationAnswer answer;
    std::vector<std::string> expectedRequests;
};

void PrintTo(const TranslationCase& c, std::ostream* out)
{
    *out << c.name;
}

class ManagerTranslation : public ManagerTest, public ::testing::WithParamInterface<TranslationCase>
{
};

TEST_P(ManagerTranslation, ChoosesTheArchitectureAndTheSecondRequest)
{
    translation.answer = GetParam().answer;
    server.addFile(descriptionPath("SKU1"), "{\"resources\": []}");
    makeManager();
    ScannedProduct p = product("SKU1");
    p.macArmPatchNeeded = true;
    manager->AddProduct(p);
    std::vector<std::string> uris;
    for (const RecordedRequest& r : server.requests())
        uris.push_back(r.uri);
    EXPECT_EQ(uris, GetParam().expectedRequests);
}

using Outcome = Platform::TranslationAnswer::Outcome;
const std::string intel = "/api/resources/soft/SKU1/mac/latest?architecture=intel";
const std::string arm = "/api/resources/soft/SKU1/mac/latest?architecture=ARM";
const std::string armPatch = "/api/resources/soft/SKU1/macARM/latest?architecture=ARM";

INSTANTIATE_TEST_SUITE_P(
    Cases, ManagerTranslation,
    ::testing::Values(TranslationCase{"NoSuchEntry", {Outcome::NoSuchEntry, 0}, {intel}},
                      TranslationCase{"Native", {Outcome::Answered, 0}, {intel}},
                      TranslationCase{"Translated", {Outcome::Answered, 1}, {arm, armPatch}},
                      TranslationCase{"QueryFailed", {Outcome::Failed, 0}, {arm, armPatch}}),
    [](const ::testing::TestParamInfo<TranslationCase>& param) { return param.param.name; });

} // namespace
} // namespace Corvane::Testing
