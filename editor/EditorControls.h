#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ferrowave
{

/** A rotary knob that the keyboard drives as well as the mouse: the arrow keys move it by a
    hundredth of its travel, Page Up and Page Down by a tenth, Home and End to the ends of its
    range, and Delete or Backspace return it to its default (the value a double-click sets). */
class KnobSlider : public juce::Slider
{
public:
    static constexpr double fineStep = 0.01, coarseStep = 0.1;

    KnobSlider();

    bool keyPressed (const juce::KeyPress& key) override;

private:
    void moveBy (double proportionOfTravel);
};

/** A key (a toggle button) that the space bar toggles, as well as return. */
class ToggleKey : public juce::TextButton
{
public:
    bool keyPressed (const juce::KeyPress& key) override;
};

} // namespace ferrowave
