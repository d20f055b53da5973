/*
 * Adds keyboard control to the knob and the toggle key. KnobSlider steps in proportions of travel
 * rather than raw values, so a step covers the same share of the dial whatever the range or skew.
 * ToggleKey turns the space bar into a click and leaves every other key to TextButton.
 */
#include "editor/EditorControls.h"

namespace ferrowave
{

KnobSlider::KnobSlider()
{
    // keyPressed is only called on a component that has keyboard focus.
    setWantsKeyboardFocus (true);
}

void KnobSlider::moveBy (double proportionOfTravel)
{
    // Clamped so a step near an end stops there: from 0.995 of travel, Up gives 1.0, not 1.005.
    const double position = juce::jlimit (0.0, 1.0, valueToProportionOfLength (getValue()) + proportionOfTravel);
    // Synchronous, so the parameter attachment sees the change before keyPressed returns.
    setValue (proportionOfLengthToValue (position), juce::sendNotificationSync);
}

bool KnobSlider::keyPressed (const juce::KeyPress& key)
{
    // Keys held with Shift, Ctrl, Cmd or Alt are left unhandled, so those shortcuts reach parent
    // components or the host.
    if (key.getModifiers().isAnyModifierKeyDown())
        return false;

    const int code = key.getKeyCode();
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        moveBy (fineStep);
    else if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        moveBy (-fineStep);
    else if (code == juce::KeyPress::pageUpKey)
        moveBy (coarseStep);
    else if (code == juce::KeyPress::pageDownKey)
        moveBy (-coarseStep);
    else if (code == juce::KeyPress::homeKey)
        setValue (getMinimum(), juce::sendNotificationSync);
    else if (code == juce::KeyPress::endKey)
        setValue (getMaximum(), juce::sendNotificationSync);
    else if ((code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey) && isDoubleClickReturnEnabled())
        setValue (getDoubleClickReturnValue(), juce::sendNotificationSync);
    else
        return false;
    // True consumes the key; the false returns above let it pass on to parents.
    return true;
}

bool ToggleKey::keyPressed (const juce::KeyPress& key)
{
    // KeyPress equality also compares modifiers, so only an unmodified space matches; a disabled
    // key ignores it.
    if (isEnabled() && key == juce::KeyPress (juce::KeyPress::spaceKey))
    {
        triggerClick();
        return true;
    }
    return juce::TextButton::keyPressed (key);
}

} // namespace ferrowave
