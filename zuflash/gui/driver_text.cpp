#include "zuflash/gui/driver_text.h"

#include <cstring>

QString size_text(uint32_t size) {
  if (size >= 1024u * 1024u) return QString::number(size / (1024u * 1024u)) + "M";
  if (size >= 1024u) return QString::number(size / 1024u) + "K";
  return QString::number(size) + "B";
}

QString description_text(const FlashAlgorithm& algo) {
  return QString::fromLocal8Bit(algo.description, static_cast<qsizetype>(strnlen(algo.description, sizeof algo.description)));
}
