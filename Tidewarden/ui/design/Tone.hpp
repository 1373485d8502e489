#pragma once

// The semantic colour role of a piece of state. Views never pick hues for state themselves:
// they take a tone and draw with its foreground (text, symbols), soft (tinted plates) or solid
// (filled marks) colour.

#include <array>
#include <string_view>

#include "Tidewarden/present/StatusEmphasis.hpp"
#include "Tidewarden/ui/design/Color.hpp"

namespace tw::design {

class Tone {
  public:
    enum Case { success, warning, processing, danger, neutral, info, primary };
    static constexpr std::array<Case, 7> allCases = {success, warning, processing, danger,
                                                     neutral, info,    primary};

    constexpr Tone(Case value) : value_(value) {}
    // The tone that draws an emphasis the views worked out (the charge status's, for one).
    explicit Tone(present::Emphasis emphasis);

    constexpr Case value() const { return value_; }
    std::string_view name() const;

    // Colour pairs written as hexadecimal values are made afresh on every call; the others are
    // the shared palette colours.
    Color foreground() const;
    Color soft() const;
    Color solid() const;

    friend constexpr bool operator==(Tone a, Tone b) { return a.value_ == b.value_; }

  private:
    Case value_;
};

}  // namespace tw::design
