#include "app/JUCEUpdaterApplication.h"

#include "app/CommandLine.h"
#include "app/Relaunch.h"

#include <cstdlib>
#include <iostream>

namespace Corvane::Updater {

void JUCEUpdaterApplication::initialise(const juce::String&)
{
    std::vector<std::string> arguments;
    for (const juce::String& argument : getCommandLineParameterArray())
        arguments.push_back(argument.toStdString());

    CommandLine options = parseCommandLine(arguments);
    if (!options.valid)
    {
        std::cout << usageText << std::endl;
        std::cout << exampleText << std::endl;
        std::exit(1);
    }
    relaunchArguments.insert(relaunchArguments.end(), options.relaunchArguments.begin(),
                             options.relaunchArguments.end());

    runStarted = true;
    relaunch = true;
    installSucceeded = false;
    quit();
}

void JUCEUpdaterApplication::shutdown()
{
    if (runStarted)
    {
        relaunchAtExit = relaunch;
        // The flag goes to the product; with no product to start there is nobody to give it to (and it
        // must never become the program path).
        if (!installSucceeded && !relaunchArguments.empty())
            relaunchArguments.emplace_back("--disable-auto-update");
    }
}

juce::JUCEApplicationBase* createUpdaterApplication() { return new JUCEUpdaterApplication(); }

} // namespace Corvane::Updater
