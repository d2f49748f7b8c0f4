/*
 * Declares the JUCE application that carries one update from start to end: initialise parses the
 * arguments and starts the window, and shutdown reports the outcome and leaves the relaunch
 * decision for the entry point.
 */
#pragma once

#include "ui/UpdaterLookAndFeel.h"
#include "ui/UpdaterWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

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
    // Declared before the window so that it is destroyed after it, since the window may use it as
    // the default look until it is gone.
    std::unique_ptr<UpdaterLookAndFeel> lookAndFeel;
    std::unique_ptr<UpdaterWindow> window;
};

juce::JUCEApplicationBase* createUpdaterApplication();

} // namespace Corvane::Updater
