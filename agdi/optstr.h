// The option string: one line of text the host keeps in its project, written
// from the driver's state and read back into it.
#pragma once

#include <cstddef>

void optstr_write(char* buffer, size_t size);
void optstr_read(char* text);
