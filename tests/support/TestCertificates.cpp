/*
 * Creates two certificate authorities and three server certificates by running the openssl command
 * in a temporary folder. The constructor does all the work, so the paths the class hands out name
 * finished files once it returns, and a failing command throws out of it. Authorities must come
 * before the leaves they sign, because signing reads the .pem and .key that the authority left in
 * the folder.
 */
#include "tests/support/TestCertificates.h"

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StringTokenizer.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace Corvane::Testing {

TestCertificates::TestCertificates()
{
    makeAuthority("ca", "/CN=Updater Test CA");
    makeAuthority("rogue", "/CN=Untrusted Test CA");
    makeLeaf("server", "ca", "/CN=localhost", "IP:127.0.0.1,DNS:localhost");
    makeLeaf("other", "ca", "/CN=other.invalid", "DNS:other.invalid");
    // Has the same subject and names as "server", so only the issuer tells the two apart.
    makeLeaf("untrusted", "rogue", "/CN=localhost", "IP:127.0.0.1,DNS:localhost");
}

void TestCertificates::trustTestCaOnly() const
{
    ::setenv("SSL_CERT_FILE", caFile().c_str(), 1);
    ::setenv("SSL_CERT_DIR", folder_.c_str(), 1);
}

Corvane::Tools::ResourcesServerOptions TestCertificates::secureServerOptions() const
{
    Corvane::Tools::ResourcesServerOptions options;
    options.secure = true;
    options.certificateFile = serverCertificate();
    options.keyFile = serverKey();
    return options;
}

void TestCertificates::run(const std::string& arguments) const
{
    // Arguments are separated by '|' so that subjects may hold blanks.
    Poco::StringTokenizer tokens(arguments, "|", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    const std::vector<std::string> args(tokens.begin(), tokens.end());
    Poco::Pipe output;
    // The folder is the working directory, which lets the arguments use bare file names. Standard
    // output and error share one pipe, so the exception text holds both.
    Poco::ProcessHandle process = Poco::Process::launch(UPDATER_OPENSSL_COMMAND, args, folder_, nullptr, &output,
                                                        &output);
    Poco::PipeInputStream stream(output);
    // Read to the end before waiting: a child blocked on a full pipe would never exit.
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (process.wait() != 0)
        throw std::runtime_error("openssl " + arguments + " failed: " + text);
}

void TestCertificates::makeAuthority(const std::string& name, const std::string& subject) const
{
    // With -x509 the request becomes a self-signed certificate at once, and -nodes leaves the key
    // unencrypted, so no passphrase is asked for.
    run("req|-x509|-newkey|ec|-pkeyopt|ec_paramgen_curve:prime256v1|-nodes|-days|3|-keyout|" + name +
        ".key|-out|" + name + ".pem|-subj|" + subject + "|-addext|basicConstraints=critical,CA:TRUE|-addext|"
        "keyUsage=critical,keyCertSign,cRLSign");
}

void TestCertificates::makeLeaf(const std::string& name, const std::string& authority, const std::string& subject,
                                const std::string& altNames) const
{
    {
        // The inner block closes the stream, which puts the extensions on disk before openssl
        // reads them.
        std::ofstream extensions(folder_ + "/" + name + ".ext");
        extensions << "basicConstraints=CA:FALSE\nsubjectAltName=" << altNames
                   << "\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n";
    }
    run("req|-newkey|ec|-pkeyopt|ec_paramgen_curve:prime256v1|-nodes|-keyout|" + name + ".key|-out|" + name +
        ".csr|-subj|" + subject);
    // The extensions are given at signing, not in the request. The serial number lies between 2
    // and 1000001.
    run("x509|-req|-in|" + name + ".csr|-CA|" + authority + ".pem|-CAkey|" + authority + ".key|-set_serial|" +
        std::to_string(std::rand() % 1000000 + 2) + "|-days|3|-out|" + name + ".pem|-extfile|" + name + ".ext");
}

} // namespace Corvane::Testing
