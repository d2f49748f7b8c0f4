#include "app/JUCEUpdaterApplication.h"
#include "app/Relaunch.h"
#include "app/SignalState.h"
#include "basictools/CLog.h"
#include "basictools/CSingleton.h"
#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"

#include <cstdlib>
#include <exception>
#include <iostream>

namespace {

// An exception that reached the top ends the run with an error line and code 1, never with an abort.
[[noreturn]] void endWithError(const char* what)
{
    Corvane::logLine(Corvane::LogCategory::UpdateManager, Corvane::LogLevel::Error, "Updater stopped: ", what);
    std::cerr << "Error: updater stopped: " << what << std::endl;
    std::exit(1);
}

} // namespace

int main(int argc, char* argv[])
{
    using namespace Corvane;
    // Before JUCE or any other library changes them: the relaunched product gets them back.
    Updater::rememberStartupSignals();
    try
    {
        juce::JUCEApplicationBase::createInstance = &Updater::createUpdaterApplication;
        juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
    }
    catch (const std::exception& e)
    {
        endWithError(e.what());
    }
    catch (...)
    {
        endWithError("unknown exception");
    }

    if (Updater::relaunchAtExit && !Updater::relaunchArguments.empty())
        Updater::relaunchProduct(Updater::relaunchArguments);

    CSingleton<CLog>::getInstance();
    CSingleton<CLog>::destroyInstance();
    return 0;
}
