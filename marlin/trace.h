// Trace lines of the partner plug-in. They are diagnostics, no interface: the
// plug-in runs inside programs whose standard output carries their own results,
// so trace lines are written only when the environment variable MARLIN_TRACE is
// set. Errors about flash-algorithm files always go to standard error.
#pragma once

void marlin_trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void marlin_trace_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
