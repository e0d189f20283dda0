// Messages between a transport's simulator backend and the zusim daemon.
//
// A Unix stream socket; each message is a frame:
//   u32 length (little-endian, bytes that follow), u8 op, payload
// and each request gets exactly one reply frame:
//   u32 length, u8 status, payload
// All integers are little-endian. The messages are transport level: USB bulk
// transfers and control requests, HID reports and an FTDI byte stream; never
// debug operations.
#pragma once

#include <cstdint>

namespace simwire {

inline constexpr const char* ENV_SOCKET = "TARVEX_SIM";
inline constexpr uint32_t MAX_FRAME = 1u << 20;

enum Op : uint8_t {
  // payload: u8 kind (Device), u16 vid, u16 pid, u32 index.
  // reply payload: none (status NO_DEVICE when no such device is attached).
  OP_OPEN = 0x01,
  OP_CLOSE = 0x02,          // payload none; reply none
  // payload: u8 endpoint, u32 timeout_ms, bytes. reply: u32 bytes accepted.
  OP_BULK_OUT = 0x03,
  // payload: u8 endpoint, u32 timeout_ms, u32 length. reply: bytes received (may be fewer).
  OP_BULK_IN = 0x04,
  // payload: u8 bmRequestType, u8 bRequest, u16 wValue, u16 wIndex, u16 wLength,
  //          u32 timeout_ms, then wLength data bytes when host-to-device.
  // reply: data bytes of a device-to-host request.
  OP_CONTROL = 0x05,
  // HID: payload: report bytes (report id first). reply: none.
  OP_HID_WRITE = 0x06,
  // HID: payload: u32 timeout_ms, u32 max length. reply: report bytes (empty = time-out).
  OP_HID_READ = 0x07,
  // FTDI chip (device kind DEV_FTDI, opened with OP_OPEN, vid and pid ignored):
  // payload: bytes for the chip. reply: u32 bytes accepted.
  OP_FTDI_WRITE = 0x08,
  // payload: u32 timeout_ms, u32 max length. reply: the bytes the chip holds, up
  // to max (empty: none within the time-out).
  OP_FTDI_READ = 0x09,
  // payload: u8 request (FtdiRequest), u8 arg1, u8 arg2.
  // reply: u32 bytes waiting for FTDI_QUEUE_STATUS, else none.
  OP_FTDI_CONTROL = 0x0A,
  // payload none. reply: the simulator's statistics as JSON text.
  OP_STATS = 0x10,
};

enum FtdiRequest : uint8_t {
  FTDI_RESET = 1,         // device reset: both buffers purged
  FTDI_LATENCY = 2,       // arg1: latency timer in ms
  FTDI_BIT_MODE = 3,      // arg1: pin mask, arg2: mode (0 reset, 2 MPSSE)
  FTDI_QUEUE_STATUS = 4,  // bytes in the receive queue
};

enum Device : uint8_t {
  DEV_USB = 1,    // WinUSB-style vendor device (ZulinkEx, Rivet)
  DEV_HID = 2,    // HID adapter (Mar-Lin)
  DEV_FTDI = 3,   // FTDI MPSSE adapter
};

enum Status : uint8_t {
  ST_OK = 0,
  ST_TIMEOUT = 1,     // the transfer timed out (modelled; the reply comes at once)
  ST_NO_DEVICE = 2,   // no such device, or the device was pulled
  ST_ERROR = 3,       // stall, bad request or malformed frame
};

}  // namespace simwire
