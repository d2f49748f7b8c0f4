/*
 * Passes the client or server side on to Poco's base class and answers a request by emptying the
 * string handed in.
 */
#include "updatemanager/src/net/MyEmptyPassphraseHandler.h"

namespace Poco::Corvane {

MyEmptyPassphraseHandler::MyEmptyPassphraseHandler(bool server) : Poco::Net::PrivateKeyPassphraseHandler(server) {}

MyEmptyPassphraseHandler::~MyEmptyPassphraseHandler() = default;

void MyEmptyPassphraseHandler::onPrivateKeyRequested(const void*, std::string& privateKey)
{
    privateKey.clear();
}

} // namespace Poco::Corvane
