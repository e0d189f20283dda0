// The flash programmer's version, shown in its banner, usage and version texts.
#pragma once

inline constexpr const char* ZUFLASH_VERSION = "1.3.5";
