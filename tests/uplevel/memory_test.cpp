#include "uplevel_fixture.h"
