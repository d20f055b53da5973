/*
 * Draws the demo's two charts and measures how far two pictures differ. Axes maps data values to
 * pixels for each plot. drawSplitterResponses evaluates each band's impulse response, and the taps
 * of all bands added together, at 480 log-spaced frequencies through responseMagnitudeDb.
 * drawRender plots 50 ms RMS levels of input and output above the per-band gain history collected
 * during the render. All lettering uses the embedded bold typeface and every colour is fixed, so
 * the same audio gives the same pixels. comparePictures takes each pixel's largest channel
 * difference and counts those above the noise level.
 */
#include "tools/demo/Pictures.h"

#include "resources/EmbeddedFonts.h"

#include <cmath>
#include <complex>

namespace ferrowave::demo
{

namespace
{
    const juce::Colour background { 0xff15171c };
    const juce::Colour panel { 0xff1d2027 };
    const juce::Colour grid { 0xff2f333d };
    const juce::Colour text { 0xffc8ccd4 };
    const juce::Colour dimText { 0xff8a909c };

    // One letter per band, indexed 0 to 7 like bandColour, for the legends.
    constexpr const char* bandNames = "ABCDEFGH";

    /** A plot area with a logarithmic or linear x axis and a linear y axis. */
    struct Axes
    {
        juce::Rectangle<float> area;
        double xMin, xMax, yMin, yMax;
        bool logX;

        float x (double value) const
        {
            // Log axes place a value by its ratio to xMin: on 10 Hz to 24 kHz, 1 kHz lands at
            // ln(100)/ln(2400), about 0.59 of the width. Unlike y, x is not clamped; the callers'
            // clip regions keep curves inside.
            const double t = logX ? std::log (value / xMin) / std::log (xMax / xMin) : (value - xMin) / (xMax - xMin);
            return area.getX() + (float) t * area.getWidth();
        }
        float y (double value) const
        {
            // Values are clamped into the range, so a -120 dB stop band is drawn along the plot's
            // bottom edge rather than below it; pixel y grows downward, hence the subtraction from
            // the bottom.
            const double t = (juce::jlimit (yMin, yMax, value) - yMin) / (yMax - yMin);
            return area.getBottom() - (float) t * area.getHeight();
        }
    };

    /** The pictures' lettering, in the typeface compiled into the program: the system's default
        sans-serif font differs from machine to machine, and so would every picture's text. Only the
        bold cut is embedded; the plain text is set a little smaller instead. */
    juce::Font font (float height, bool bold = false)
    {
        static const auto typeface = fonts::interBold();
        // Plain text is the bold cut at 0.92 of the height: a 14-pixel subtitle is set at 12.88.
        return juce::Font (typeface).withHeight (bold ? height : 0.92f * height);
    }

    void drawTitle (juce::Graphics& g, const juce::String& title, const juce::String& subtitle, int width)
    {
        g.setColour (text);
        g.setFont (font (22.0f, true));
        g.drawText (title, 24, 14, width - 48, 28, juce::Justification::centredLeft);
        g.setColour (dimText);
        g.setFont (font (14.0f));
        g.drawText (subtitle, 24, 40, width - 48, 20, juce::Justification::centredLeft);
    }

    void drawHorizontalGrid (juce::Graphics& g, const Axes& axes, double step, const juce::String& unit)
    {
        g.setFont (font (12.0f));
        // Lines start at the first multiple of step at or above yMin, and the 1e-9 slack keeps
        // yMax when accumulated steps overshoot it by rounding: -72 to 6 in steps of 12 gives -72,
        // -60 and so on up to 0, the zero line drawn brighter.
        for (double v = std::ceil (axes.yMin / step) * step; v <= axes.yMax + 1e-9; v += step)
        {
            const float y = axes.y (v);
            g.setColour (std::abs (v) < 1e-9 ? grid.brighter (0.4f) : grid);
            g.drawHorizontalLine ((int) y, axes.area.getX(), axes.area.getRight());
            g.setColour (dimText);
            g.drawText (juce::String ((int) std::round (v)) + unit, (int) axes.area.getX() - 58, (int) y - 8, 52, 16,
                        juce::Justification::centredRight);
        }
    }

    juce::String frequencyLabel (double hz)
    {
        // Below 1 kHz a whole number; from 1 kHz on, kilohertz with one decimal unless the value
        // is a whole thousand or at least 10 kHz: 500 gives 500, 2500 gives 2.5k.
        return hz >= 1000.0 ? juce::String (hz / 1000.0, hz >= 10000.0 || std::fmod (hz, 1000.0) == 0.0 ? 0 : 1) + "k"
                            : juce::String ((int) hz);
    }

    void strokePath (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float thickness)
    {
        g.setColour (colour);
        g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    void drawLegend (juce::Graphics& g, float x, float y)
    {
        g.setFont (font (13.0f, true));
        for (int band = 0; band < 8; ++band)
        {
            g.setColour (bandColour (band));
            // Swatches sit 42 pixels apart, so the eight take 8 x 42 = 336 pixels from x.
            g.fillRoundedRectangle (x + (float) band * 42.0f, y, 14.0f, 14.0f, 3.0f);
            g.setColour (text);
            g.drawText (juce::String::charToString ((juce::juce_wchar) bandNames[band]), (int) (x + (float) band * 42.0f + 18.0f), (int) y - 1, 20, 16,
                        juce::Justification::centredLeft);
        }
    }
}

juce::Colour bandColour (int band)
{
    // Warm to cool from the lowest band to the highest.
    static const juce::uint32 colours[] = { 0xffe5484d, 0xfff76b15, 0xffffc53d, 0xff8bc34a,
                                            0xff30a46c, 0xff12a594, 0xff3e63dd, 0xff8e4ec6 };
    // Any int gives a colour: out-of-range bands take the colour of band 0 or band 7.
    return juce::Colour (colours[juce::jlimit (0, 7, band)]);
}

double responseMagnitudeDb (const float* taps, int numTaps, double frequency, double sampleRate)
{
    // Magnitude in dB of the filter with these taps at one frequency, from the sum of taps[n]
    // times e^(-jwn). At 1 kHz and 48 kHz, w = 2 pi / 48, about 0.131 radians per tap.
    const double w = juce::MathConstants<double>::twoPi * frequency / sampleRate;
    std::complex<double> sum = 0.0;
    const std::complex<double> step = std::polar (1.0, -w);
    // The phasor e^(-jwn) is built by repeated multiplication rather than a sine and cosine per
    // tap; rounding lets its length drift, which the renormalisation every 256 taps pulls back to
    // 1.
    std::complex<double> phasor = 1.0;
    for (int n = 0; n < numTaps; ++n)
    {
        sum += (double) taps[n] * phasor;
        phasor *= step;
        if ((n & 255) == 255)
            phasor /= std::abs (phasor); // keep the recurrence on the unit circle
    }
    // The floor of 1e-12 keeps log10 away from zero, so an exact null reads -240 dB, which the y
    // axis then clamps.
    return 20.0 * std::log10 (std::max (std::abs (sum), 1e-12));
}

juce::Image drawSplitterResponses (const CrossoverSplitter& splitter, double sampleRate, int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (background);
    drawTitle (g, "Band splitter", "Magnitude of the eight linear-phase band responses and their sum at "
                                       + juce::String (sampleRate / 1000.0, 1) + " kHz", width);

    // Plot area 80 pixels from the left and 90 from the top, leaving 30 at the right and 60 below
    // for labels: at 1200 by 560 it is 1090 by 410. x runs log from 10 Hz to 24 kHz, y from -72 to
    // +6 dB.
    const Axes axes { juce::Rectangle<float> (80.0f, 90.0f, (float) width - 110.0f, (float) height - 150.0f), 10.0, 24000.0, -72.0, 6.0, true };
    g.setColour (panel);
    g.fillRect (axes.area);
    drawHorizontalGrid (g, axes, 12.0, " dB");

    g.setFont (font (12.0f));
    for (const double f : { 20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0 })
    {
        g.setColour (grid);
        g.drawVerticalLine ((int) axes.x (f), axes.area.getY(), axes.area.getBottom());
        g.setColour (dimText);
        g.drawText (frequencyLabel (f), (int) axes.x (f) - 24, (int) axes.area.getBottom() + 6, 48, 16, juce::Justification::centred);
    }
    g.drawText ("Hz", (int) axes.area.getRight() - 20, (int) axes.area.getBottom() + 22, 30, 16, juce::Justification::centred);

    // Crossovers, dashed, with their frequency on top.
    for (const float f : CrossoverSplitter::crossoverFrequencies)
    {
        const float x = axes.x (f);
        const float dashes[] = { 4.0f, 4.0f };
        g.setColour (text.withAlpha (0.45f));
        g.drawDashedLine (juce::Line<float> (x, axes.area.getY(), x, axes.area.getBottom()), dashes, 2, 1.0f);
        g.setColour (text);
        g.setFont (font (12.0f, true));
        g.drawText (frequencyLabel (f), (int) x - 28, (int) axes.area.getY() - 18, 56, 16, juce::Justification::centred);
    }

    constexpr int points = 480;
    // 480 frequencies spaced evenly in log from xMin to xMax, the first 10 Hz and the last 24 kHz.
    std::vector<double> frequencies;
    for (int i = 0; i < points; ++i)
        frequencies.push_back (axes.xMin * std::pow (axes.xMax / axes.xMin, i / (double) (points - 1)));

    juce::AudioBuffer<float> sum (1, 1);
    int longest = 0;
    for (int band = 0; band < CrossoverSplitter::numBands; ++band)
        longest = std::max (longest, splitter.getBandResponse (band).getNumSamples());
    // The sum buffer is as long as the longest band response, so bands of different lengths all
    // add from sample 0 without running past its end.
    sum.setSize (1, longest);
    sum.clear();

    g.saveState();
    // Curves are clipped to the plot so clamped or steep parts stay inside; the state is restored
    // before the legend is drawn below the plot.
    g.reduceClipRegion (axes.area.toNearestInt());
    for (int band = 0; band < CrossoverSplitter::numBands; ++band)
    {
        const auto& response = splitter.getBandResponse (band);
        // Adding the taps and transforming the total gives the response of all bands together with
        // their phases, not the sum of their magnitudes.
        sum.addFrom (0, 0, response, 0, 0, response.getNumSamples());
        juce::Path path;
        for (int i = 0; i < points; ++i)
        {
            const double db = responseMagnitudeDb (response.getReadPointer (0), response.getNumSamples(), frequencies[(size_t) i], sampleRate);
            const juce::Point<float> p (axes.x (frequencies[(size_t) i]), axes.y (db));
            i == 0 ? path.startNewSubPath (p) : path.lineTo (p);
        }
        strokePath (g, path, bandColour (band), 2.2f);
    }

    juce::Path total;
    for (int i = 0; i < points; ++i)
    {
        const double db = responseMagnitudeDb (sum.getReadPointer (0), sum.getNumSamples(), frequencies[(size_t) i], sampleRate);
        const juce::Point<float> p (axes.x (frequencies[(size_t) i]), axes.y (db));
        i == 0 ? total.startNewSubPath (p) : total.lineTo (p);
    }
    strokePath (g, total, juce::Colours::white, 2.0f);
    g.restoreState();

    drawLegend (g, axes.area.getX(), (float) height - 30.0f);
    g.setColour (text);
    g.setFont (font (13.0f, true));
    g.drawText ("sum of all bands", (int) axes.area.getX() + 360, height - 32, 200, 18, juce::Justification::centredLeft);
    g.setColour (juce::Colours::white);
    // The sum's swatch follows the 336 pixels the band legend takes, at x + 340.
    g.fillRect (axes.area.getX() + 340.0f, (float) height - 24.0f, 14.0f, 3.0f);
    return image;
}

juce::Image drawRender (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, double sampleRate,
                        const std::vector<HistoryPoint>& history, int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (background);
    // Both level curves and the gain history share one time axis, set by the input's length: 24 s
    // for the demo clip.
    const double seconds = input.getNumSamples() / sampleRate;
    drawTitle (g, "What Ferrowave did to the demo clip", "Default settings, " + juce::String (seconds, 0) + " s at "
                                                            + juce::String (sampleRate / 1000.0, 0) + " kHz", width);

    const float left = 80.0f, right = (float) width - 30.0f;
    // The level panel gets 45% of the height left after the margins: at 700 pixels, split = 90 +
    // 550 x 0.45 = 337.5, giving a level panel 227.5 high and a gain panel from 367.5 to 640.
    const float split = 90.0f + ((float) height - 150.0f) * 0.45f;
    const Axes levels { { left, 90.0f, right - left, split - 110.0f }, 0.0, seconds, -48.0, 0.0, false };
    const Axes gains { { left, split + 30.0f, right - left, (float) height - 90.0f - split }, 0.0, seconds, -12.0, 12.0, false };

    for (const auto* axes : { &levels, &gains })
    {
        g.setColour (panel);
        g.fillRect (axes->area);
        g.setFont (font (12.0f));
        for (int t = 0; t <= (int) seconds; t += 2)
        {
            g.setColour (grid);
            g.drawVerticalLine ((int) axes->x (t), axes->area.getY(), axes->area.getBottom());
        }
    }
    drawHorizontalGrid (g, levels, 12.0, " dB");
    drawHorizontalGrid (g, gains, 6.0, " dB");
    g.setColour (dimText);
    g.setFont (font (12.0f));
    for (int t = 0; t <= (int) seconds; t += 2)
        g.drawText (juce::String (t) + " s", (int) gains.x (t) - 20, (int) gains.area.getBottom() + 6, 40, 16, juce::Justification::centred);

    g.setColour (text);
    g.setFont (font (13.0f, true));
    g.drawText ("Level (RMS over 50 ms)", (int) left, (int) levels.area.getY() - 20, 300, 18, juce::Justification::centredLeft);
    g.drawText ("Net gain change per band (mid), as the meter shows it", (int) left, (int) gains.area.getY() - 20, 500, 18,
                juce::Justification::centredLeft);

    // Level over time: 50 ms windows over both channels.
    const int window = (int) (0.05 * sampleRate);
    const auto levelPath = [&] (const juce::AudioBuffer<float>& buffer)
    {
        juce::Path path;
        // Only whole windows of 2400 samples at 48 kHz are measured; a tail shorter than 50 ms is
        // left out.
        for (int start = 0; start + window <= buffer.getNumSamples(); start += window)
        {
            double sum = 0.0;
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = start; i < start + window; ++i)
                    sum += (double) buffer.getSample (ch, i) * buffer.getSample (ch, i);
            // Mean square over all samples of all channels, in dB: a full-scale sine gives 0.5,
            // about -3 dB, and silence bottoms out at -120 dB through the 1e-12; each point sits
            // at its window's centre.
            const double db = 10.0 * std::log10 (sum / (window * buffer.getNumChannels()) + 1e-12);
            const juce::Point<float> p (levels.x ((start + window * 0.5) / sampleRate), levels.y (db));
            start == 0 ? path.startNewSubPath (p) : path.lineTo (p);
        }
        return path;
    };
    const juce::Colour inputColour (0xff7d8597), outputColour (0xff4cc9f0);
    strokePath (g, levelPath (input), inputColour, 1.6f);
    strokePath (g, levelPath (output), outputColour, 1.8f);

    g.setFont (font (13.0f, true));
    g.setColour (inputColour);
    g.fillRect (right - 230.0f, levels.area.getY() + 14.0f, 14.0f, 3.0f);
    g.drawText ("input", (int) right - 210, (int) levels.area.getY() + 7, 60, 16, juce::Justification::centredLeft);
    g.setColour (outputColour);
    g.fillRect (right - 140.0f, levels.area.getY() + 14.0f, 14.0f, 3.0f);
    g.drawText ("output", (int) right - 120, (int) levels.area.getY() + 7, 70, 16, juce::Justification::centredLeft);

    g.saveState();
    g.reduceClipRegion (gains.area.toNearestInt());
    // One path per band through every history point; an empty history leaves the paths empty, and
    // gains beyond 12 dB either way are clamped to the panel's edges.
    for (int band = 0; band < CrossoverSplitter::numBands; ++band)
    {
        juce::Path path;
        for (size_t i = 0; i < history.size(); ++i)
        {
            const juce::Point<float> p (gains.x (history[i].seconds), gains.y (history[i].netGainDb[(size_t) band]));
            i == 0 ? path.startNewSubPath (p) : path.lineTo (p);
        }
        strokePath (g, path, bandColour (band), 1.6f);
    }
    g.restoreState();

    drawLegend (g, left, (float) height - 30.0f);
    return image;
}

PictureDifference comparePictures (const juce::Image& committed, const juce::Image& drawn)
{
    PictureDifference result;
    // Invalid pictures, from a missing or unreadable file, and pictures of different sizes stop
    // here with sameSize false and every count left at its default.
    result.sameSize = committed.isValid() && drawn.isValid() && committed.getBounds() == drawn.getBounds();
    if (! result.sameSize)
        return result;

    const juce::Image::BitmapData a (committed, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b (drawn, juce::Image::BitmapData::readOnly);
    result.totalPixels = committed.getWidth() * committed.getHeight();
    for (int y = 0; y < committed.getHeight(); ++y)
        for (int x = 0; x < committed.getWidth(); ++x)
        {
            const auto p = a.getPixelColour (x, y), q = b.getPixelColour (x, y);
            // A pixel's difference is the largest of its four channel differences, 0 to 255;
            // pixels at or below noiseLevels still count towards largestDifference but not towards
            // differingPixels.
            const int difference = std::max ({ std::abs ((int) p.getRed() - (int) q.getRed()), std::abs ((int) p.getGreen() - (int) q.getGreen()),
                                               std::abs ((int) p.getBlue() - (int) q.getBlue()), std::abs ((int) p.getAlpha() - (int) q.getAlpha()) });
            result.largestDifference = std::max (result.largestDifference, difference);
            if (difference > PictureDifference::noiseLevels)
            {
                ++result.differingPixels;
                const juce::Rectangle<int> pixel (x, y, 1, 1);
                // The area grows to the bounding box of every pixel above the noise level, so it
                // also covers matching pixels lying between them.
                result.differingArea = result.differingArea.isEmpty() ? pixel : result.differingArea.getUnion (pixel);
            }
        }
    return result;
}

} // namespace ferrowave::demo
