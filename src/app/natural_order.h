// Natural order of file names, the one people number frames by: runs of
// digits compare as numbers, so walk_2 comes before walk_10.
#pragma once

#include <string_view>

namespace kelvo {

// Byte order, except that runs of ASCII digits compare by their value (of any
// length). Names equal that way (walk_01 and walk_1) fall back to byte order,
// so the order is total and a sort of the same names always gives one list.
bool natural_less(std::string_view a, std::string_view b);

}  // namespace kelvo
