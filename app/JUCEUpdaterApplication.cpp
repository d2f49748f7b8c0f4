#include "app/JUCEUpdaterApplication.h"

#include "app/CommandLine.h"
#include "app/LogSetup.h"
#include "app/Relaunch.h"
#include "app/UpdateKeysSetup.h"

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
    setUpLog();
    relaunchArguments.insert(relaunchArguments.end(), options.relaunchArguments.begin(),
                             options.relaunchArguments.end());

    lookAndFeel = std::make_unique<UpdaterLookAndFeel>();
    juce::LookAndFeel::setDefaultLookAndFeel(lookAndFeel.get());
    window = std::make_unique<UpdaterWindow>(options.productSku, options.serverUrl, options.affinity,
                                             loadUpdateKeys());
    if (!window->start())
    {
        // Nothing to update (no usable description) or the download was refused: no window, no relaunch.
        // (A run without a usable download folder is no such case: it ends as a failed update, relaunching.)
        window->getOutcome().report();
        window.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        std::cout.flush();
        std::exit(1);
    }
}

void JUCEUpdaterApplication::shutdown()
{
    if (window != nullptr)
    {
        relaunchAtExit = window->relaunch;
        window->getOutcome().report();
        // The flag goes to the product; with no product to start there is nobody to give it to (and it
        // must never become the program path).
        if (!window->installSucceeded && !relaunchArguments.empty())
            relaunchArguments.emplace_back("--disable-auto-update");
        window.reset();
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

juce::JUCEApplicationBase* createUpdaterApplication() { return new JUCEUpdaterApplication(); }

} // namespace Corvane::Updater
