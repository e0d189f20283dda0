// The simulated target and its debug port: everything sim/core offers.
#pragma once

#include "sim/chip.h"
#include "sim/debug_port.h"
#include "sim/jtag_chain.h"
#include "sim/stats.h"
#include "sim/target.h"
