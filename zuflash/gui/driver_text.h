// Texts the dialogs show for a flash driver's record.
#pragma once

#include <QString>
#include <cstdint>

#include "flash/source/framework/FlashAlgorithm.h"

// "%dM" from 1 MiB up, else "%dK" from 1 KiB up, else "%dB".
QString size_text(uint32_t size);

// The record's description as it is, cut at its terminator or at the field's end.
QString description_text(const FlashAlgorithm& algo);
