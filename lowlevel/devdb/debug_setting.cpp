#include "lowlevel/devdb/debug_setting.h"

#include "lowlevel/devdb/parse_number.h"
#include "lowlevel/devdb/xml_file.h"

namespace {

// The first `ExpectedID` child of `parent` and every element after it.
int read_ids(const TiXmlElement* parent, std::vector<uint32_t>& ids) {
  for (const TiXmlElement* e : xml_listFrom(parent, "ExpectedID")) {
    int32_t v = 0;
    if (!parse_number(xml_text(e), &v)) return 0;
    if (ids.size() >= EXPECTED_ID_MAX) return 0;
    ids.push_back(static_cast<uint32_t>(v));
  }
  return 1;
}

int read_swd(const TiXmlElement* debug, debug_setting_store& s) {
  const TiXmlElement* swd = debug->FirstChildElement("SWD");
  if (swd == nullptr || !xml_isTrue(swd, "support")) return 1;
  s.swd.supported = 1;
  if (!read_ids(swd, s.swdIds)) return 0;
  s.swd.expectedIds = s.swdIds.empty() ? nullptr : s.swdIds.data();
  s.swd.expectedIdCount = static_cast<uint8_t>(s.swdIds.size());
  return 1;
}

int read_jtag(const TiXmlElement* debug, debug_setting_store& s) {
  const TiXmlElement* jtag = debug->FirstChildElement("JTAG");
  if (jtag == nullptr || !xml_isTrue(jtag, "support")) return 1;
  s.jtag.supported = 1;
  const std::vector<const TiXmlElement*> list = xml_listFrom(jtag, "TAP");
  s.taps.assign(list.size(), tap_info{});
  s.tapIds.assign(list.size(), {});
  for (size_t i = 0; i < list.size(); ++i) {
    const TiXmlElement* e = list[i];
    tap_info& t = s.taps[i];
    t.name = e->Attribute("name");
    t.index = static_cast<int32_t>(i);
    t.irLen = xml_numberAttribute(e, "irLen");
    if (t.irLen == 0 || t.irLen > TAP_IR_LEN_MAX) return 0;
    t.irIdCode = xml_numberAttribute(e, "irIDCode");
    if (xml_isTrue(e, "select")) s.jtag.selected = t.index;
    if (!read_ids(e, s.tapIds[i])) return 0;
  }
  // Pointers are taken only once the vectors no longer grow.
  for (size_t i = 0; i < s.taps.size(); ++i) {
    tap_info& t = s.taps[i];
    t.expectedIds = s.tapIds[i].empty() ? nullptr : s.tapIds[i].data();
    t.expectedIdCount = static_cast<uint8_t>(s.tapIds[i].size());
    t.next = i + 1 < s.taps.size() ? &s.taps[i + 1] : nullptr;
  }
  s.jtag.taps = s.taps.empty() ? nullptr : s.taps.data();
  s.jtag.tapCount = static_cast<int32_t>(s.taps.size());
  return 1;
}

void read_reset(const TiXmlElement* debug, debug_setting& d) {
  const TiXmlElement* reset = debug->FirstChildElement("Reset");
  if (reset == nullptr) return;
  struct kind {
    const char* element;
    int32_t debug_setting::*supported;
    reset_type type;
  };
  // Examined in this order: the last child that carries `select` decides.
  static constexpr kind kinds[] = {
      {"HwReset", &debug_setting::hwResetSupported, RESET_HARDWARE},
      {"SoftSysReset", &debug_setting::softSysResetSupported, RESET_SYSTEM},
      {"SoftVectReset", &debug_setting::softVectResetSupported, RESET_VECTOR},
  };
  for (const kind& k : kinds) {
    const TiXmlElement* e = reset->FirstChildElement(k.element);
    if (e == nullptr) continue;
    d.*k.supported = xml_isTrue(e, "support");
    if (e->Attribute("select") != nullptr) d.resetType = k.type;
  }
}

}  // namespace

int device_loadDebugSetting(const char* path, debug_setting_store& s) {
  if (!xml_loadFile(s.doc, path)) return 0;
  const TiXmlElement* debugger = s.doc.FirstChildElement("Debugger");
  if (debugger == nullptr) return 0;
  const TiXmlElement* debug = debugger->FirstChildElement("Debug");
  if (debug == nullptr) return 0;

  debug_setting& d = s.setting;
  d = debug_setting{};
  d.jtag = &s.jtag;
  d.swd = &s.swd;
  d.arch = xml_text(debug->FirstChildElement("Arch"));
  if (!read_swd(debug, s) || !read_jtag(debug, s)) return 0;
  read_reset(debug, d);
  int32_t clk = 0;
  if (parse_number(xml_text(debug->FirstChildElement("SystemResetClkFreq")), &clk))
    d.systemResetClkFreq = static_cast<uint32_t>(clk);

  s.memMap = xml_readBlocks(debugger->FirstChildElement("MemMap"));
  s.memMap.push_back(mem_block{});
  return 1;
}
