// Answers simwire requests (platform/simwire.h) from the connections of the
// daemon's socket with the simulated devices. Only one connection at a time
// holds the ZulinkEx device (or the FTDI chip, or the
// Mar-Lin HID adapter) open; another OPEN of it
// meanwhile answers ST_ERROR.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "simulator.h"

namespace zusim {

class SimwireService {
 public:
  explicit SimwireService(Simulator& sim) : sim_(sim) {}

  // body = op + payload of one request frame; returns status + payload of the reply.
  std::vector<uint8_t> handle(int conn, std::span<const uint8_t> body);
  // The connection ended: whatever it held open is released.
  void disconnect(int conn);

 private:
  std::vector<uint8_t> open(int conn, std::span<const uint8_t> p);
  std::vector<uint8_t> bulk_out(std::span<const uint8_t> p);
  std::vector<uint8_t> bulk_in(std::span<const uint8_t> p);
  std::vector<uint8_t> control(std::span<const uint8_t> p);
  std::vector<uint8_t> ftdi(uint8_t op, std::span<const uint8_t> p);
  std::vector<uint8_t> hid(uint8_t op, std::span<const uint8_t> p);

  Simulator& sim_;
  int owner_ = -1;       // connection holding the USB device open
  int ftdi_owner_ = -1;  // connection holding the FTDI chip open
  int hid_owner_ = -1;   // connection holding the Mar-Lin HID adapter open
};

}  // namespace zusim
