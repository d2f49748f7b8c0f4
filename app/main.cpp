#include "app/JUCEUpdaterApplication.h"
#include "app/Relaunch.h"
#include "basictools/CLog.h"
#include "basictools/CSingleton.h"

int main(int argc, char* argv[])
{
    using namespace Corvane;
    juce::JUCEApplicationBase::createInstance = &Updater::createUpdaterApplication;
    juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));

    if (Updater::relaunchAtExit && !Updater::relaunchArguments.empty())
        Updater::relaunchProduct(Updater::relaunchArguments);

    CSingleton<CLog>::getInstance();
    CSingleton<CLog>::destroyInstance();
    return 0;
}
