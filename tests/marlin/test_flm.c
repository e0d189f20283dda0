/* A flash algorithm in the FLM layout for the runner tests: the functions only
   answer; the simulated adapter of the tests plays their effect. */
#define FLASH_DRV_VERS 0x0101

struct FlashSectors {
  unsigned long szSector;
  unsigned long AddrSector;
};

struct FlashDevice {
  unsigned short Vers;
  char DevName[128];
  unsigned short DevType;
  unsigned long DevAdr;
  unsigned long szDev;
  unsigned long szPage;
  unsigned long Res;
  unsigned char valEmpty;
  unsigned long toProg;
  unsigned long toErase;
  struct FlashSectors sectors[4];
};

#ifndef NO_DEVDSCR
__attribute__((section("DevDscr"), used)) const struct FlashDevice FlashDevice = {
    FLASH_DRV_VERS, "Test flash 128kB", 1, 0, 0x20000, 512, 0, 0xFF, 500, 5000,
    {{4096, 0}, {0xFFFFFFFF, 0xFFFFFFFF}}};
#endif

int counter = 1;

int Init(unsigned long adr, unsigned long clk, unsigned long fnc) { return (int)(adr + clk + fnc) * counter; }
int UnInit(unsigned long fnc) { return (int)fnc; }
int EraseChip(void) { return counter - 1; }
int EraseSector(unsigned long adr) { return (int)adr; }
int ProgramPage(unsigned long adr, unsigned long sz, unsigned char* buf) { return (int)(adr + sz + buf[0]); }
#ifndef NO_READPAGE
int ReadPage(unsigned long adr, unsigned long sz, unsigned char* buf) { return (int)(adr + sz + buf[0]); }
#endif
