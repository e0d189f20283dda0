// The whole driver back to its state at load. For tests.
#pragma once

void agdi_reset();
