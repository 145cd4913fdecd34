// SPDX-License-Identifier: GPL-2.0-or-later
// The local time of day from the system's calendar clock: where both the terminal's and the
// browser's clocks start counting. Needs nothing but the C library.
#pragma once

namespace tolvane {

// Seconds since local midnight now, in [0, 86400).
double localTimeOfDay();

}  // namespace tolvane
