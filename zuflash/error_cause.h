// What the front ends add under an error's text when the library knows more
// than the code says.
#pragma once

#include <string>

// "Cause: ..." for the recorded error, or empty: for 20, the step whose
// access the target's debug port refused (the code's own text speaks of the
// connection even when the connection stood and earlier steps were done).
std::string error_cause_line();
