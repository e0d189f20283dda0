// The flash-algorithm runner over libelf.
#include "marlin/axf.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "marlin/trace.h"
#include "platform/clock.h"

namespace {

constexpr uint8_t kFunc = 0x12;    // global function
constexpr uint8_t kObject = 0x11;  // global object

std::string to_utf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | c >> 12));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | c >> 18));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

uint32_t align4(uint32_t v) { return (v + 3) & ~3u; }

}  // namespace

CAxf::CAxf(CICE* ice)
    : m_pIce(ice),
      m_Symbols{{"Init", kFunc},        {"UnInit", kFunc},      {"BlankCheck", kFunc},
                {"EraseChip", kFunc},   {"EraseSector", kFunc}, {"ReadPage", kFunc},
                {"ProgramPage", kFunc}, {"Verify", kFunc},      {"GetFlashSize", kFunc},
                {"GetProgramPageSize", kFunc}, {"GetErasePageSize", kFunc}, {"FlashDevice", kObject}} {}

CAxf::~CAxf() { CloseFile(); }

bool CAxf::OpenFile(const std::u16string& path) {
  if (m_fd >= 0) return false;
  m_fd = ::open(to_utf8(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (m_fd < 0) {
    marlin_trace_error("open file error\n");
    CloseFile();
    return false;
  }
  const unsigned v = elf_version(EV_CURRENT);
  marlin_trace("elf_version(EV_CURRENT) = %d\n", static_cast<int>(v));
  if (v == EV_NONE) {
    marlin_trace_error("elf_version(EV_CURRENT) = %d\n", static_cast<int>(v));
    CloseFile();
    return false;
  }
  m_elf = elf_begin(m_fd, ELF_C_READ, nullptr);
  if (m_elf == nullptr) {
    marlin_trace_error("elf_begin() failed: %s.", elf_errmsg(-1));
    CloseFile();
    return false;
  }
  GElf_Ehdr ehdr;
  if (gelf_getehdr(m_elf, &ehdr) != nullptr && ehdr.e_ident[EI_DATA] != ELFDATA2LSB) {
    marlin_trace_error("Only support elf in LSB!\n");
    CloseFile();
    return false;
  }
  if (elf_kind(m_elf) != ELF_K_ELF) {
    marlin_trace_error("elf_kind(m_elf) != ELF_K_ELF\n");
    CloseFile();
    return false;
  }
  if (elf_getshdrstrndx(m_elf, &m_shstrndx) != 0) {
    marlin_trace_error("getshstrndx() failed: %s.", elf_errmsg(-1));
    CloseFile();
    return false;
  }
  return true;
}

int CAxf::CloseFile() {
  if (m_elf != nullptr) {
    elf_end(m_elf);
    m_elf = nullptr;
  }
  m_DevDscr = m_PrgCode = m_PrgData = nullptr;
  if (m_fd < 0) return m_fd;
  const int r = ::close(m_fd);
  m_fd = -1;
  return r;
}

Elf_Scn* CAxf::FindSection(const char* name, uint32_t type) {
  for (Elf_Scn* scn = elf_nextscn(m_elf, nullptr); scn != nullptr; scn = elf_nextscn(m_elf, scn)) {
    GElf_Shdr shdr;
    if (gelf_getshdr(scn, &shdr) == nullptr) {
      marlin_trace_error("getshdr() failed: %s.", elf_errmsg(-1));
      continue;
    }
    if (name == nullptr) {
      if (shdr.sh_type == type) return scn;
      continue;
    }
    const char* n = elf_strptr(m_elf, m_shstrndx, shdr.sh_name);
    if (n == nullptr) {
      marlin_trace_error("elf_strptr() failed: %s.", elf_errmsg(-1));
      continue;
    }
    marlin_trace("Section %-4.4d %s\n", static_cast<int>(elf_ndxscn(scn)), n);
    if (std::strcmp(n, name) == 0) return scn;
  }
  return nullptr;
}

void CAxf::ReadSymbols() {
  for (AlgoSymbol& s : m_Symbols) s.found = 0;
  for (Elf_Scn* scn = elf_nextscn(m_elf, nullptr); scn != nullptr; scn = elf_nextscn(m_elf, scn)) {
    GElf_Shdr shdr;
    if (gelf_getshdr(scn, &shdr) == nullptr || shdr.sh_type != SHT_SYMTAB || shdr.sh_entsize == 0) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (data == nullptr) continue;
    const size_t count = shdr.sh_size / shdr.sh_entsize;
    for (size_t i = 0; i < count; ++i) {
      GElf_Sym sym;
      if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) continue;
      for (AlgoSymbol& s : m_Symbols) {
        if (s.info != sym.st_info) continue;
        const char* n = elf_strptr(m_elf, shdr.sh_link, sym.st_name);
        if (n == nullptr || std::strcmp(n, s.name) != 0) continue;
        s.found = 1;
        s.nameIndex = sym.st_name;
        s.other = sym.st_info | uint32_t(sym.st_other) << 8 | uint32_t(sym.st_shndx) << 16;
        s.value = sym.st_value;
        s.size = sym.st_size;
        marlin_trace("%08x %08d, %s\n", static_cast<uint32_t>(sym.st_value), static_cast<int>(sym.st_size), n);
      }
    }
  }
}

const AlgoSymbol* CAxf::FindSymbol(const char* name) {
  for (const AlgoSymbol& s : m_Symbols) {
    if (s.found != 0 && std::strcmp(s.name, name) == 0) return &s;
  }
  return nullptr;
}

uint32_t CAxf::GetSymbolValue(const char* name) {
  const AlgoSymbol* s = FindSymbol(name);
  return s == nullptr ? 0xFFFFFFFF : static_cast<uint32_t>(s->value);
}

bool CAxf::Load(const std::u16string& path) {
  if (!OpenFile(path)) return false;
  m_DevDscr = FindSection("DevDscr", 0);
  m_PrgCode = FindSection("PrgCode", 0);
  m_PrgData = FindSection("PrgData", 0);
  if (m_DevDscr == nullptr || m_PrgCode == nullptr) return false;
  ReadSymbols();
  const AlgoSymbol* dev = FindSymbol("FlashDevice");
  GElf_Shdr shdr;
  if (dev == nullptr || gelf_getshdr(m_DevDscr, &shdr) == nullptr) return false;
  // The copy is all zeros beyond what the section holds.
  std::memset(&m_Device, 0, sizeof m_Device);
  const uint64_t offset = dev->value > shdr.sh_addr ? dev->value - shdr.sh_addr : 0;
  auto* out = reinterpret_cast<uint8_t*>(&m_Device);
  size_t copied = 0;
  uint64_t pos = 0;
  // Block by block: the record's offset may lie gigabytes into a section
  // without file bytes, which must not be walked byte by byte.
  for (Elf_Data* d = elf_getdata(m_DevDscr, nullptr); d != nullptr && copied < sizeof m_Device && pos < shdr.sh_size;
       d = elf_getdata(m_DevDscr, d)) {
    const auto* bytes = static_cast<const uint8_t*>(d->d_buf);
    const uint64_t end = std::min<uint64_t>(pos + d->d_size, shdr.sh_size);
    const uint64_t from = std::max(pos, offset);
    if (bytes != nullptr && from < end) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(end - from, sizeof m_Device - copied));
      std::memcpy(out + copied, bytes + (from - pos), n);
      copied += n;
    }
    pos = end;
  }
  marlin_trace("FlashDevice = \n\t%d\n\t%.128s\n\t%d\n\t%d\n\t%d\n\t%d\n\t%d\n\t%d\n\t%d\n\t%d\n", m_Device.Vers,
               m_Device.DevName, m_Device.DevType, m_Device.DevAdr, m_Device.szDev, m_Device.szPage, m_Device.Res,
               m_Device.valEmpty, m_Device.toProg, m_Device.toErase);
  for (const FlashSectorInfo& s : m_Device.sectors) {
    if (s.szSector == 0xFFFFFFFF && s.AddrSector == 0xFFFFFFFF) break;
    marlin_trace("FlashDevice size = %08x, addr = %08x\n", s.szSector, s.AddrSector);
  }
  return true;
}

void CAxf::GetSectionSizes(uint32_t* devDscr, uint32_t* prgCode, uint32_t* prgData) {
  auto size = [](Elf_Scn* s) -> uint32_t {
    GElf_Shdr shdr;
    if (s == nullptr || gelf_getshdr(s, &shdr) == nullptr) return 0;
    return static_cast<uint32_t>(shdr.sh_size);
  };
  if (devDscr != nullptr) *devDscr = size(m_DevDscr);
  if (prgCode != nullptr) *prgCode = size(m_PrgCode);
  if (prgData != nullptr) *prgData = size(m_PrgData);
}

uint32_t CAxf::CopySectionToRAM(Elf_Scn* section, uint32_t address, uint32_t size) {
  marlin_trace("CopySectionToRAM, uRAMAddr = %d, uRAMSize = %d\n", static_cast<int>(address), static_cast<int>(size));
  GElf_Shdr shdr;
  if (gelf_getshdr(section, &shdr) == nullptr) return 0;
  if (shdr.sh_size == 0 || shdr.sh_size > size) return 0;
  uint32_t written = 0;
  for (Elf_Data* d = elf_getdata(section, nullptr); d != nullptr && written < shdr.sh_size;
       d = elf_getdata(section, d)) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(d->d_size, shdr.sh_size - written));
    if (d->d_buf != nullptr) {
      m_pIce->Cmd_WriteMemory(address + written, static_cast<const uint8_t*>(d->d_buf), n, true);
    } else {
      std::vector<uint8_t> zeros(n, 0);  // a section without file contents (NOBITS) is zeros
      m_pIce->Cmd_WriteMemory(address + written, zeros.data(), n, true);
    }
    written += n;
  }
  return static_cast<uint32_t>(shdr.sh_size);
}

uint32_t CAxf::CopySectionToBuffer(Elf_Scn* section, uint8_t* buffer, uint32_t length, uint32_t start) {
  marlin_trace("CopySectionToBuffer, uStartPos = %d, max size = %d\n", static_cast<int>(start),
               static_cast<int>(length));
  GElf_Shdr shdr;
  if (section == nullptr || gelf_getshdr(section, &shdr) == nullptr) return 0;
  if (start > length || shdr.sh_size > length - start) return 0;
  uint32_t pos = 0;
  for (Elf_Data* d = elf_getdata(section, nullptr); d != nullptr && pos < shdr.sh_size; d = elf_getdata(section, d)) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(d->d_size, shdr.sh_size - pos));
    if (d->d_buf != nullptr) {
      std::memcpy(buffer + start + pos, d->d_buf, n);
    } else {
      std::memset(buffer + start + pos, 0, n);
    }
    pos += n;
  }
  return static_cast<uint32_t>(shdr.sh_size);
}

bool CAxf::CopyToBuffer(uint8_t* buffer, uint32_t length) {
  if (m_DevDscr == nullptr || m_PrgCode == nullptr || m_pIce == nullptr) return false;
  uint32_t pos = CopySectionToBuffer(m_PrgCode, buffer, length, 0);
  if (m_PrgData != nullptr) pos += CopySectionToBuffer(m_PrgData, buffer, length, pos);
  CopySectionToBuffer(m_DevDscr, buffer, length, pos);
  return true;
}

bool CAxf::LoadToRAM(uint32_t ramBase, uint32_t ramSize, uint32_t stackSize, uint32_t bufferSize) {
  if (m_pIce == nullptr || m_DevDscr == nullptr || m_PrgCode == nullptr) return false;
  m_pIce->Cmd_Stop();
  if (!m_pIce->Cmd_IsHalted(nullptr)) ice_throw("Can not stop target CPU");
  const uint32_t ramEnd = ramBase + ramSize;
  const uint32_t codeAt = align4(ramBase);
  const uint32_t codeSize = codeAt < ramEnd ? CopySectionToRAM(m_PrgCode, codeAt, ramEnd - codeAt) : 0;
  // Code that was not placed must never be run.
  if (codeSize == 0) return false;
  uint32_t end = codeAt + codeSize;
  m_Ram.prgData = align4(end);
  if (m_PrgData != nullptr) {
    uint32_t dataSize = 0;
    GetSectionSizes(nullptr, nullptr, &dataSize);
    if (dataSize != 0) {
      const uint32_t placed = m_Ram.prgData < ramEnd ? CopySectionToRAM(m_PrgData, m_Ram.prgData, ramEnd - m_Ram.prgData) : 0;
      if (placed == 0) return false;
      end = m_Ram.prgData + placed;
    }
  }
  m_Ram.codeEnd = align4(end);
  m_Ram.sp = (m_Ram.codeEnd + stackSize + 11) & ~7u;
  m_Ram.bufferStart = m_Ram.sp + 8;
  m_Ram.freeStart = m_Ram.bufferStart + bufferSize;
  m_Ram.ramBase = ramBase;
  m_Ram.ramEnd = ramEnd;
  marlin_trace("RAM: CodeEnd = %x, LR = %x, SP = %x, Free(%x, %x)\n", m_Ram.codeEnd, m_Ram.codeEnd, m_Ram.sp,
               m_Ram.freeStart, m_Ram.ramEnd);
  return m_Ram.freeStart < m_Ram.ramEnd;
}

uint32_t CAxf::Call(const char* name, uint32_t timeoutMs, uint32_t argc, uint32_t a0, uint32_t a1, uint32_t a2) {
  const AlgoSymbol* s = FindSymbol(name);
  if (s == nullptr) return 0;
  m_uLastTimeout = timeoutMs;
  const uint32_t args[3] = {a0, a1, a2};
  return RunFunction(m_Ram.ramBase + static_cast<uint32_t>(s->value), timeoutMs, argc, args);
}

void CAxf::CheckDataSize(uint32_t sz) {
  if (sz > GetFreeSize() || ((sz + 3) & ~3u) > GetFreeSize()) ice_throw("ProgramPage: size exceeds RAM free size.");
}

uint32_t CAxf::Init(uint32_t adr, uint32_t clk, uint32_t fnc) {
  const uint32_t r = Call("Init", 2000, 3, adr, clk, fnc);
  marlin_trace("ret = %d\n", static_cast<int>(r));
  return r;
}

uint32_t CAxf::UnInit(uint32_t fnc) { return Call("UnInit", 2000, 1, fnc); }
uint32_t CAxf::BlankCheck(uint32_t adr, uint32_t sz, uint8_t pat) { return Call("BlankCheck", 2000, 3, adr, sz, pat); }

uint32_t CAxf::EraseChip() {
  uint32_t timeout = m_Device.szPage != 0 ? m_Device.toErase * m_Device.szDev / m_Device.szPage : 0;
  if (timeout == 0) timeout = m_Device.toErase;
  marlin_trace("uTimeout = %x\n", timeout);
  return Call("EraseChip", timeout, 0);
}

uint32_t CAxf::EraseSector(uint32_t adr) { return Call("EraseSector", m_Device.toErase, 1, adr); }

uint32_t CAxf::ProgramPage(uint32_t adr, uint32_t sz, const uint8_t* data) {
  CheckDataSize(sz);
  // The algorithm programs whole words: the tail is padded with the erased value.
  const uint32_t padded = (sz + 3) & ~3u;
  std::vector<uint8_t> copy(padded, m_Device.valEmpty);
  if (sz > 0) std::memcpy(copy.data(), data, sz);
  if (padded > 0) m_pIce->Cmd_WriteMemory(m_Ram.freeStart, copy.data(), padded, true);
  return Call("ProgramPage", m_Device.toProg, 3, adr, padded, m_Ram.freeStart);
}

uint32_t CAxf::ReadPage(uint32_t adr, uint32_t sz, uint8_t* buffer) {
  CheckDataSize(sz);
  if (FindSymbol("ReadPage") == nullptr) return 0;  // nothing runs, nothing is read
  const uint32_t r = Call("ReadPage", m_Device.toProg, 3, adr, sz, m_Ram.freeStart);
  if (r != 0) return r;
  if (sz > 0) m_pIce->Cmd_ReadMemory(m_Ram.freeStart, buffer, sz, true);
  return 0;
}

uint32_t CAxf::Verify(uint32_t adr, uint32_t sz, const uint8_t* data) {
  CheckDataSize(sz);
  if (sz > 0) m_pIce->Cmd_WriteMemory(m_Ram.freeStart, data, sz, true);
  return Call("Verify", m_Device.toProg, 3, adr, sz, m_Ram.freeStart);
}

uint32_t CAxf::GetFlashSize() { return Call("GetFlashSize", m_Device.toProg, 0); }
uint32_t CAxf::GetProgramPageSize(uint32_t arg) { return Call("GetProgramPageSize", m_Device.toProg, 1, arg); }
uint32_t CAxf::GetErasePageSize(uint32_t arg) { return Call("GetErasePageSize", m_Device.toProg, 1, arg); }

uint32_t CAxf_M0::RunFunction(uint32_t address, uint32_t timeoutMs, uint32_t argc, const uint32_t* args) {
  if (m_pIce == nullptr) return 0;
  m_pIce->Cmd_Stop();
  if (!m_pIce->Cmd_IsHalted(nullptr)) ice_throw("Can not stop target CPU");
  if (argc > 0) m_pIce->Cmd_WriteRegs(args, 0, std::min<uint32_t>(argc, 8));
  const uint32_t regs[7] = {m_Ram.prgData, 0, 0, 0, m_Ram.sp, m_Ram.codeEnd + 1, address};
  m_pIce->Cmd_WriteRegs(regs, 9, 7);
  m_pIce->Cmd_ClrAllBreakPoint();
  m_pIce->Cmd_SetBreakPoint(m_Ram.codeEnd, false);
  m_pIce->Cmd_Run();
  const uint32_t limit = std::max<uint32_t>(timeoutMs, 1000);
  const uint32_t start = platform::tick_ms();
  uint32_t pc = 0;
  while (!m_pIce->Cmd_IsHalted(&pc)) {
    if (platform::tick_ms() - start > limit) break;
    platform::sleep_ms(1);
  }
  if (!m_pIce->Cmd_IsHalted(&pc)) ice_throw("Timeout");
  m_pIce->Cmd_ClrBreakPoint(m_Ram.codeEnd);
  // Only a halt at the return address is the end of the function; any other
  // halt (a fault, a stray BKPT) leaves R0 meaningless.
  if ((pc & ~1u) != m_Ram.codeEnd) ice_throwf(128, "Function did not return (PC=%08x)", pc);
  return m_pIce->Cmd_ReadReg(0);
}
