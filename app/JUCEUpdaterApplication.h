#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Corvane::Updater {

class JUCEUpdaterApplication : public juce::JUCEApplication
{
public:
    JUCEUpdaterApplication() = default;

    const juce::String getApplicationName() override { return "Updater"; }
    const juce::String getApplicationVersion() override { return UPDATER_APPLICATION_VERSION; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String& commandLine) override;
    void shutdown() override;

private:
    // The outcome of the run that the entry point turns into a relaunch. Until the update window drives
    // the run, a run ends at once as one in which nothing could be installed.
    bool runStarted = false;
    bool relaunch = false;
    bool installSucceeded = false;
};

juce::JUCEApplicationBase* createUpdaterApplication();

} // namespace Corvane::Updater
