// Writes the udev rules of every adapter the toolkit opens through the
// system's USB or HID devices, from the same ID tables the code opens them by:
// the ZulinkEx adapter (the driver's build setting), the Mar-Lin adapter's HID
// pairs and every FTDI adapter row. Each rule lets the logged-in user
// (uaccess) and the plugdev group open the device without root.
//   udev_rules OUTPUT
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lowlevel/adapter/adapter_usb_ids.h"
#include "marlin/ice.h"

#ifndef TARVEX_ZULINK_VID
#error "TARVEX_ZULINK_VID: the ZulinkEx adapter's USB IDs are a build setting"
#endif

namespace {

constexpr const char* kAccess = "MODE=\"0660\", GROUP=\"plugdev\", TAG+=\"uaccess\"";

std::string id(uint16_t v) {
  char s[8];
  std::snprintf(s, sizeof s, "%04x", v);
  return s;
}

std::string usb_rule(uint16_t vid, uint16_t pid) {
  return "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"" + id(vid) + "\", ATTR{idProduct}==\"" + id(pid) + "\", " + kAccess;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: udev_rules OUTPUT\n");
    return 2;
  }
  std::string out =
      "# udev rules for the adapters of the Tarvex Cortex toolkit: the logged-in user\n"
      "# (uaccess) and the plugdev group may open them without root. Written at build\n"
      "# time from the tables the programs find the adapters by; installed into\n"
      "# <prefix>/lib/udev/rules.d/ (the package: /usr/lib/udev/rules.d/). Another\n"
      "# prefix needs a copy in /etc/udev/rules.d/, then:\n"
      "#   udevadm control --reload-rules && udevadm trigger\n"
      "ACTION==\"remove\", GOTO=\"tarvex_end\"\n\n";
  out += "# ZulinkEx\n" + usb_rule(TARVEX_ZULINK_VID, TARVEX_ZULINK_PID) + "\n\n";

  out += "# Mar-Lin (HID: the USB device and its hidraw node)\n";
  for (const auto& p : MARLIN_IDS) {
    out += usb_rule(p[0], p[1]) + "\n";
    out += "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"" + id(p[0]) + "\", ATTRS{idProduct}==\"" +
           id(p[1]) + "\", " + kAccess + "\n";
  }

  // FTDI adapters: one rule per pair, naming every row that uses it.
  std::vector<std::pair<uint16_t, uint16_t>> order;
  std::map<std::pair<uint16_t, uint16_t>, std::string> rows;
  for (const adapter_usb_id& a : adapter_ftdi_ids) {
    const std::pair<uint16_t, uint16_t> key{a.vid, a.pid};
    if (rows.count(key) == 0) order.push_back(key);
    std::string& names = rows[key];
    names += (names.empty() ? "" : ", ") + std::string(a.adapter);
  }
  out += "\n# FTDI-based adapters\n";
  for (const auto& key : order) out += "# " + rows[key] + "\n" + usb_rule(key.first, key.second) + "\n";
  out += "\nLABEL=\"tarvex_end\"\n";

  std::FILE* f = std::fopen(argv[1], "w");
  if (f == nullptr || std::fputs(out.c_str(), f) < 0 || std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
