// The text a script engine writes for a number (Number to String): shortest round-trip
// digits, plain notation from 1e-6 up to 1e21, exponent form ("1.5e+21", "1e-7") outside,
// "NaN", "Infinity", "-Infinity", and "0" for both zeros.
#pragma once

#include <string>

namespace mv {

std::string ScriptNumberText(double value);

}  // namespace mv
