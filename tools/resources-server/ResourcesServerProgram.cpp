/*
 * Turns a command line into a running server and gives back an exit code. The arguments are read
 * first, then the port text and the folder are checked, and only then is the server made. It lives
 * inside the try block, so it is destroyed before run returns, whether the wait ended or something
 * threw.
 */
#include "tools/resources-server/ResourcesServerProgram.h"

#include "tools/resources-server/ResourcesServer.h"

#include <Poco/Exception.h>
#include <Poco/NumberParser.h>
#include <boost/filesystem.hpp>

#include <exception>
#include <optional>

namespace Corvane::Tools {

namespace {

const char* const programName = "resources-server: ";

std::optional<std::uint16_t> portNumber(const std::string& text)
{
    unsigned value = 0;
    // The digit test comes first, so signs and blanks are refused whatever the parser accepts.
    // "65536" parses but fails the range test, which keeps the cast below from wrapping it to 0.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        !Poco::NumberParser::tryParseUnsigned(text, value) || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

} // namespace

const char* ResourcesServerProgram::usage()
{
    return "Usage: resources-server --folder FOLDER [--port PORT] [--cert CERT.pem --key KEY.pem]\n"
           "  Serves the resources folder FOLDER (made by publish-release) by path, on any free port unless PORT\n"
           "  is given.\n"
           "  With --cert and --key it speaks HTTPS. Prints the port it listens on (127.0.0.1).";
}

int ResourcesServerProgram::run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                                const std::function<void()>& waitForStop)
{
    ResourcesServer::Options options;
    std::string folder;
    std::string port = "0";
    for (std::size_t i = 0; i < arguments.size(); ++i)
    {
        const std::string& argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        // An option that comes last, without its value, matches no branch and ends in the usage
        // text. A repeated option keeps its last value.
        if (argument == "--folder" && hasValue)
            folder = arguments[++i];
        else if (argument == "--port" && hasValue)
            port = arguments[++i];
        else if (argument == "--cert" && hasValue)
            options.certificateFile = arguments[++i];
        else if (argument == "--key" && hasValue)
            options.keyFile = arguments[++i];
        else
        {
            err << usage() << std::endl;
            return 1;
        }
    }
    // The two tests for emptiness differ exactly when only one of certificate and key was given.
    if (folder.empty() || options.certificateFile.empty() != options.keyFile.empty())
    {
        err << usage() << std::endl;
        return 1;
    }
    options.secure = !options.certificateFile.empty();

    const std::optional<std::uint16_t> number = portNumber(port);
    if (!number)
    {
        err << programName << "the port \"" << port << "\" is not a number from 0 to 65535" << std::endl;
        return 1;
    }
    options.port = *number;
    boost::system::error_code error;
    // This runs outside the try block, so it takes the overload that reports through an error code
    // instead of throwing.
    const boost::filesystem::file_status status = boost::filesystem::status(folder, error);
    if (!boost::filesystem::exists(status))
    {
        err << programName << "the resources folder \"" << folder << "\" does not exist" << std::endl;
        return 1;
    }
    if (!boost::filesystem::is_directory(status))
    {
        err << programName << "the resources folder \"" << folder << "\" is not a folder" << std::endl;
        return 1;
    }

    std::string problem;
    try
    {
        ResourcesServer server(options);
        server.serveFolder(folder);
        // The folder is set before the port is told, so whoever reads the port can ask for files
        // at once. The flush of std::endl matters when the output is a pipe: the reader needs the
        // line while the server runs.
        out << server.port() << std::endl;
        waitForStop();
        return 0;
    }
    catch (const Poco::Exception& e)
    {
        // Poco::Exception derives from std::exception, so it has to be caught first; displayText
        // carries the message, which what() lacks.
        problem = e.displayText();
    }
    catch (const std::exception& e)
    {
        problem = e.what();
    }
    err << programName << "cannot serve on 127.0.0.1:" << options.port << ": " << problem << std::endl;
    return 1;
}

} // namespace Corvane::Tools
