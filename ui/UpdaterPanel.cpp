#include "ui/UpdaterPanel.h"

namespace Corvane::Updater {
namespace {

const juce::Colour buttonColour(0xFF47464D);
const juce::Colour buttonText(0xFFFFFFFF);
// The detail line: two lines of its font fill its height, so that a long reason wraps once before it is
// squeezed (down to this horizontal scale, then cut short).
constexpr int detailHeight = 24;
constexpr float detailFontHeight = 12.0f;
constexpr float detailSqueeze = 0.7f;

} // namespace

UpdaterPanel::UpdaterPanel(const juce::String& name, std::function<void()> onLaunchInstaller_,
                           std::function<void()> onQuit_)
    : juce::Component(name), onLaunchInstaller(std::move(onLaunchInstaller_)), onQuit(std::move(onQuit_))
{
    message.setJustificationType(juce::Justification::centred);
    addAndMakeVisible(message);
    detail.setJustificationType(juce::Justification::centred);
    detail.setBorderSize(juce::BorderSize<int>(0, 5, 0, 5));
    detail.setMinimumHorizontalScale(detailSqueeze);
    addAndMakeVisible(detail);
    addAndMakeVisible(progressBar);
    for (juce::TextButton* button : {&installButton, &quitButton})
    {
        button->setColour(juce::TextButton::buttonColourId, buttonColour);
        button->setColour(juce::TextButton::textColourOnId, buttonText);
        button->setColour(juce::TextButton::textColourOffId, buttonText);
        button->addListener(this);
        addChildComponent(*button);
    }
}

UpdaterPanel::~UpdaterPanel()
{
    installButton.removeListener(this);
    quitButton.removeListener(this);
}

void UpdaterPanel::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int c = std::min(h / 2, 40);
    message.setFont(juce::Font(20.0f, juce::Font::plain));
    message.setBounds(0, 0, w, h / 2);
    progressBar.setBounds(25, h - c - 25, w - 50, c);
    installButton.setBounds(w / 4 - 55, h - 55, 110, 30);
    quitButton.setBounds(3 * w / 4 - 55, h - 55, 110, 30);
    // The band under the bar and the buttons, which end 25 pixels above the bottom: one pixel stays free.
    detail.setFont(juce::Font(detailFontHeight, juce::Font::plain));
    detail.setBounds(0, h - detailHeight, w, detailHeight);
}

void UpdaterPanel::showButtons(bool show)
{
    progressBar.setVisible(!show);
    installButton.setVisible(show);
    quitButton.setVisible(show);
}

void UpdaterPanel::buttonClicked(juce::Button* button)
{
    if (button == &installButton && onLaunchInstaller)
        onLaunchInstaller();
    else if (button == &quitButton && onQuit)
        onQuit();
}

} // namespace Corvane::Updater
