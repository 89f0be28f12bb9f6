// The pieces the tool's SVG pictures share: escaped text, coordinates, axes with round
// ticks, and the map from data to the pixels of a plot frame.
#pragma once

#include <string>
#include <vector>

namespace calyndra::cli {

// `text` with &, <, > and " as XML entities, and as valid UTF-8 of the characters XML 1.0
// allows: a control character other than tab and line ends, U+FFFE, U+FFFF and a byte
// that is no UTF-8 each become U+FFFD, so that any name gives a well-formed picture.
std::string escapeXml(const std::string& text);

// A pixel coordinate with two decimals.
std::string coordinate(double x);

struct Axis {
    double low = 0.0;
    double high = 1.0;
    double step = 0.1;

    // Covers [min, max] with whole steps (1, 2 or 5 times a power of ten, cutting the span
    // into about `parts` pieces) of at least `smallestStep`; a single value, or values too
    // close to tell apart, get `pad` on either side of their middle.
    static Axis covering(double min, double max, double parts, double smallestStep, double pad);

    // The ticks from low to high; at most a hundred, so that absurd data cannot make the
    // picture endless.
    std::vector<double> ticks() const;

    // A tick's label with as many decimals as the step needs.
    std::string label(double value) const;
};

// Where a plot area lies in the picture, in pixels.
struct Frame {
    double left = 0.0;
    double right = 0.0;
    double top = 0.0;
    double bottom = 0.0;
};

class Canvas {
public:
    Canvas(const Axis& x, const Axis& y, const Frame& frame) : x_(x), y_(y), frame_(frame) {}

    double px(double t) const { return frame_.left + (t - x_.low) / (x_.high - x_.low) * (frame_.right - frame_.left); }
    double py(double v) const {
        return frame_.bottom - (v - y_.low) / (y_.high - y_.low) * (frame_.bottom - frame_.top);
    }
    std::string point(double t, double v) const { return coordinate(px(t)) + "," + coordinate(py(v)); }

private:
    Axis x_;
    Axis y_;
    Frame frame_;
};

}  // namespace calyndra::cli
