// The flash-algorithm runner: opens an FLM-format algorithm image with libelf,
// places its code and data in target RAM and calls its functions by name.
#pragma once

#include <gelf.h>
#include <libelf.h>

#include <cstdint>
#include <string>

#include "marlin/ice.h"

// The FLM device description (DevDscr), 4256 bytes.
struct FlashSectorInfo {
  uint32_t szSector;
  uint32_t AddrSector;
};
struct FlmFlashDevice {
  uint16_t Vers;
  char DevName[128];
  uint16_t DevType;
  uint32_t DevAdr;
  uint32_t szDev;
  uint32_t szPage;
  uint32_t Res;
  uint8_t valEmpty;
  uint32_t toProg;
  uint32_t toErase;
  FlashSectorInfo sectors[512];
};
static_assert(sizeof(FlmFlashDevice) == 4256);

struct AlgoSymbol {
  const char* name;
  uint8_t info;  // the ELF symbol-info byte the symbol must have
  uint8_t found = 0;
  uint32_t nameIndex = 0;
  uint32_t other = 0;  // info, other and section index
  uint64_t value = 0;
  uint64_t size = 0;
};

struct AlgoRamLayout {
  uint32_t prgData;  // given to R9
  uint32_t sp;
  uint32_t codeEnd;  // return address of every call
  uint32_t bufferStart;
  uint32_t ramBase;
  uint32_t ramEnd;
  uint32_t freeStart;
};

class CAxf {
 public:
  explicit CAxf(CICE* ice);
  virtual ~CAxf();
  CAxf(const CAxf&) = delete;
  CAxf& operator=(const CAxf&) = delete;

  virtual bool Load(const std::u16string& path);
  virtual bool LoadToRAM(uint32_t ramBase, uint32_t ramSize, uint32_t stackSize, uint32_t bufferSize);
  virtual void GetSectionSizes(uint32_t* devDscr, uint32_t* prgCode, uint32_t* prgData);
  virtual bool CopyToBuffer(uint8_t* buffer, uint32_t length);
  virtual const AlgoSymbol* FindSymbol(const char* name);
  virtual uint32_t GetSymbolValue(const char* name);
  virtual uint32_t GetFreeAddr() { return m_Ram.freeStart; }
  virtual uint32_t GetFreeSize() { return m_Ram.freeStart < m_Ram.ramEnd ? m_Ram.ramEnd - m_Ram.freeStart : 0; }
  virtual uint32_t GetBufferAddr() { return m_Ram.bufferStart; }
  virtual uint32_t GetBufferSize() { return m_Ram.freeStart - m_Ram.bufferStart; }
  virtual const FlmFlashDevice* GetFlashDevice() { return &m_Device; }

  virtual uint32_t Init(uint32_t adr, uint32_t clk, uint32_t fnc);
  virtual uint32_t UnInit(uint32_t fnc);
  virtual uint32_t BlankCheck(uint32_t adr, uint32_t sz, uint8_t pat);
  virtual uint32_t EraseChip();
  virtual uint32_t EraseSector(uint32_t adr);
  virtual uint32_t ProgramPage(uint32_t adr, uint32_t sz, const uint8_t* data);
  virtual uint32_t ReadPage(uint32_t adr, uint32_t sz, uint8_t* buffer);
  virtual uint32_t Verify(uint32_t adr, uint32_t sz, const uint8_t* data);
  virtual uint32_t GetFlashSize();
  virtual uint32_t GetProgramPageSize(uint32_t arg);
  virtual uint32_t GetErasePageSize(uint32_t arg);

  virtual bool OpenFile(const std::u16string& path);
  virtual int CloseFile();

  // For tests.
  const AlgoRamLayout& Layout() const { return m_Ram; }
  // The time-out the wrapper gave its last run, in ms.
  uint32_t LastTimeout() const { return m_uLastTimeout; }

 protected:
  virtual Elf_Scn* FindSection(const char* name, uint32_t type);
  virtual void ReadSymbols();
  virtual uint32_t RunFunction(uint32_t address, uint32_t timeoutMs, uint32_t argc, const uint32_t* args) = 0;
  virtual uint32_t CopySectionToRAM(Elf_Scn* section, uint32_t address, uint32_t size);
  virtual uint32_t CopySectionToBuffer(Elf_Scn* section, uint8_t* buffer, uint32_t length, uint32_t start);

  // Run the function named `name` with up to three arguments; 0 when the file lacks it.
  uint32_t Call(const char* name, uint32_t timeoutMs, uint32_t argc, uint32_t a0 = 0, uint32_t a1 = 0,
                uint32_t a2 = 0);
  void CheckDataSize(uint32_t sz);

  int m_fd = -1;
  Elf* m_elf = nullptr;
  size_t m_shstrndx = 0;
  Elf_Scn* m_DevDscr = nullptr;
  Elf_Scn* m_PrgCode = nullptr;
  Elf_Scn* m_PrgData = nullptr;
  CICE* m_pIce;
  AlgoSymbol m_Symbols[12];
  AlgoRamLayout m_Ram = {};
  FlmFlashDevice m_Device = {};
  uint32_t m_uLastTimeout = 0;
};

class CAxf_M0 : public CAxf {
 public:
  explicit CAxf_M0(CICE* ice) : CAxf(ice) {}

 protected:
  uint32_t RunFunction(uint32_t address, uint32_t timeoutMs, uint32_t argc, const uint32_t* args) override;
};
