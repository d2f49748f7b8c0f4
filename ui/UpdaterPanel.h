#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Corvane::Updater {

// The window's content: a message line, a progress bar, two buttons that appear only after a failed
// install, and a smaller detail line in the band under the bar and the buttons (what is installed, how far
// the download is, or why the update failed).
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
    void setDetail(const juce::String& text) { detail.setText(text, juce::dontSendNotification); }
    juce::String getDetail() const { return detail.getText(); }
    // True hides the progress bar and shows both buttons; false does the opposite.
    void showButtons(bool show);
    bool buttonsShown() const { return installButton.isVisible(); }

    juce::TextButton& getInstallButton() { return installButton; }
    juce::TextButton& getQuitButton() { return quitButton; }
    juce::ProgressBar& getProgressBar() { return progressBar; }
    juce::Label& getMessageLabel() { return message; }
    juce::Label& getDetailLabel() { return detail; }

private:
    void buttonClicked(juce::Button* button) override;

    double progress = 0.0;
    juce::Label message{"message", ""};
    juce::Label detail{"detail", ""};
    juce::ProgressBar progressBar{progress};
    juce::TextButton installButton{"Launch Installer"};
    juce::TextButton quitButton{"Quit"};
    std::function<void()> onLaunchInstaller;
    std::function<void()> onQuit;
};

} // namespace Corvane::Updater
