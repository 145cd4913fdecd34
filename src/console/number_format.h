// The two number formats of the console, as text.
#pragma once
#include <string>
#include <string_view>

namespace tolvane {

// The free numeric format: sign position ("-" or a blank) and the digits, no trailing
// blank. printNumber adds the blank; the score file drops the sign position.
std::string freeFormat(float value);

// The text of a picture field such as "#####.#": I digit places, a point, F digit places,
// I >= 2. Wider than the field, with a leading "%", when the number does not fit.
std::string formatUsing(std::string_view picture, float value);

}  // namespace tolvane
