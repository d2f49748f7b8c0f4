#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Corvane::Updater {

// The window's content: a message line, a progress bar and two buttons that appear only after a failed
// install.
class UpdaterPanel : public juce::Component, private juce::Button::Listener
{
public:
    UpdaterPanel(const juce::String& name, std::function<void()> onLaunchInstaller, std::function<void()> onQuit);
    ~UpdaterPanel() override;

    void resized() override;

    // Below 0: indeterminate.
    void setProgress(double value) { progress = value; }
    double getProgress() const { return progress; }
    void setMessage(const juce::String& text) { message.setText(text, juce::dontSendNotification); }
    juce::String getMessage() const { return message.getText(); }
    // True hides the progress bar and shows both buttons; false does the opposite.
    void showButtons(bool show);
    bool buttonsShown() const { return installButton.isVisible(); }

    juce::TextButton& getInstallButton() { return installButton; }
    juce::TextButton& getQuitButton() { return quitButton; }
    juce::ProgressBar& getProgressBar() { return progressBar; }

private:
    void buttonClicked(juce::Button* button) override;

    double progress = 0.0;
    juce::Label message{"message", ""};
    juce::ProgressBar progressBar{progress};
    juce::TextButton installButton{"Launch Installer"};
    juce::TextButton quitButton{"Quit"};
    std::function<void()> onLaunchInstaller;
    std::function<void()> onQuit;
};

} // namespace Corvane::Updater
