// The resources-server program's work: the folder served until it is told to stop, and every reason not to
// start (a command line it cannot use, a folder that is not there, a port taken or certificates it cannot
// read) told in one line, with 1 for the exit code and no server left running.
#include "tests/common/TempFolder.h"
#include "tests/support/HttpGet.h"
#include "tools/resources-server/ResourcesServerProgram.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace Corvane::Tools {
namespace {

using Corvane::Testing::HttpAnswer;
using Corvane::Testing::TempFolder;

// What a case may name: a resources folder, a plain file and a port that another server holds.
struct Setting
{
    std::string folder;
    std::string file;
    std::string takenPort;
};

struct RefusalCase
{
    const char* name;
    // A function and not a list, because the temporary paths and the taken port are known only
    // once the test runs, after the cases are made.
    std::function<std::vector<std::string>(const Setting&)> arguments;
    std::string error;  // the start of what is printed
    // The default is an empty string, which find() meets at once, so cases without a detail pass
    // that check.
    std::string detail = std::string(); // a part of it further on
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class ResourcesServerProgramRefusal : public ::testing::TestWithParam<RefusalCase>
{
};

TEST_P(ResourcesServerProgramRefusal, SaysWhyInOneLineAndEndsWith1)
{
    TempFolder work;
    // Port 0 lets the system choose a free port. The socket stays open until the test ends, which
    // keeps the port taken while the program tries it.
    const Poco::Net::ServerSocket otherServer(Poco::Net::SocketAddress("127.0.0.1", 0));
    const Setting setting{work.file("site"), work.write("plain-file", "x"),
                          std::to_string(otherServer.address().port())};
    // The folder has to exist, or the cases about ports and certificates would be refused for the
    // missing folder instead.
    boost::filesystem::create_directories(setting.folder);
    std::ostringstream out;
    std::ostringstream err;

    // The last argument is called once the server is running, so in a refusal any call of it is a
    // failure.
    const int exitCode = ResourcesServerProgram::run(GetParam().arguments(setting), out, err,
                                                     [] { ADD_FAILURE() << "the server started"; });

    EXPECT_EQ(exitCode, 1);
    EXPECT_EQ(out.str(), "");
    const std::string message = err.str();
    EXPECT_EQ(message.rfind(GetParam().error, 0), 0u) << message;
    EXPECT_NE(message.find(GetParam().detail), std::string::npos) << message;
    // The usage text may take several lines. For the other messages the first newline has to be
    // the last character, which means one complete line.
    if (message.rfind("Usage:", 0) != 0)
    {
        EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
    }
}

// Only the start of the usage text, so options added after the folder do not change the test.
const std::string usage = "Usage: resources-server --folder FOLDER";

// A command line with missing or unknown options gets the usage text; values that cannot be used
// get a message naming the value. Messages with a temporary path in the middle are checked in two
// pieces, the error before it and the detail after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResourcesServerProgramRefusal,
    ::testing::Values(
        RefusalCase{"NoFolderOption", [](const Setting&) { return std::vector<std::string>{}; }, usage},
        RefusalCase{"UnknownOption",
                    [](const Setting& s) { return std::vector<std::string>{"--folder", s.folder, "--colour"}; }, usage},
        RefusalCase{"CertificateWithoutKey",
                    [](const Setting& s) {
                        return std::vector<std::string>{"--folder", s.folder, "--cert", s.file};
                    },
                    usage},
        RefusalCase{"MissingFolder",
                    [](const Setting& s) { return std::vector<std::string>{"--folder", s.folder + "/none"}; },
                    "resources-server: the resources folder \"", "/none\" does not exist\n"},
        RefusalCase{"FolderIsAFile", [](const Setting& s) { return std::vector<std::string>{"--folder", s.file}; },
                    "resources-server: the resources folder \"", "/plain-file\" is not a folder\n"},
        RefusalCase{"PortNotANumber",
                    [](const Setting& s) { return std::vector<std::string>{"--folder", s.folder, "--port", "8o8o"}; },
                    "resources-server: the port \"8o8o\" is not a number from 0 to 65535"},
        RefusalCase{"PortTooLarge",
                    [](const Setting& s) {
                        // 65535 is the largest port, so this is the first number refused for its
                        // size.
                        return std::vector<std::string>{"--folder", s.folder, "--port", "65536"};
                    },
                    "resources-server: the port \"65536\" is not a number"},
        RefusalCase{"PortTaken",
                    [](const Setting& s) {
                        return std::vector<std::string>{"--folder", s.folder, "--port", s.takenPort};
                    },
                    "resources-server: cannot serve on 127.0.0.1:", "already in use"},
        RefusalCase{"CertificateThatIsNoCertificate",
                    [](const Setting& s) {
                        // No port is given, so the message names port 0. The plain file exists and
                        // can be opened, so it is its content that is refused.
                        return std::vector<std::string>{"--folder", s.folder, "--cert", s.file, "--key", s.file};
                    },
                    "resources-server: cannot serve on 127.0.0.1:0: ", "plain-file"}),
    [](const ::testing::TestParamInfo<RefusalCase>& p) { return std::string(p.param.name); });

TEST(ResourcesServerProgram, PrintsItsPortAndServesTheFolderUntilStopped)
{
    TempFolder site;
    site.write("files/A.zip", "the installer");
    std::ostringstream out;
    std::ostringstream err;
    HttpAnswer answer;
    std::string printed;

    // run() returns only after this function has, so the request is made here, while the server is
    // up. Its return is what stops the server.
    const int exitCode = ResourcesServerProgram::run({"--folder", site.path().string()}, out, err, [&] {
        printed = out.str();
        answer = Corvane::Testing::httpGet("http://127.0.0.1:" + printed.substr(0, printed.find('\n')) +
                                           "/files/A.zip");
    });

    EXPECT_EQ(exitCode, 0) << err.str();
    // Has to come first: for an empty text, size() - 1 wraps round to npos and the next check
    // would pass.
    ASSERT_FALSE(printed.empty());
    // The first character that is no digit has to be the last one, so the output is the port and
    // its line end, with nothing else for a script to strip.
    EXPECT_EQ(printed.find_first_not_of("0123456789"), printed.size() - 1) << printed;
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "the installer");
    EXPECT_EQ(err.str(), "");
}

} // namespace
} // namespace Corvane::Tools
