/* Flash OS interface of FLM flash algorithms: the device description record
 * that the host reads from the image's DevDscr section, and the entry
 * functions it calls (arguments in R0-R2, result in R0, 0 = success). */
#ifndef FLASH_FLM_FLASHOS_H
#define FLASH_FLM_FLASHOS_H

#include <stdint.h>

#define VERS 1                 /* interface version */

/* Device types */
#define UNKNOWN 0
#define ONCHIP 1               /* on-chip flash memory */
#define EXT8BIT 2
#define EXT16BIT 3
#define EXT32BIT 4
#define EXTSPI 5

#define SECTOR_NUM 512         /* at most 512 sector runs */
#define PAGE_MAX 65536         /* at most 64 KB programmed in one call */

struct FlashSectors {
  uint32_t szSector;           /* sector size in bytes */
  uint32_t AddrSector;         /* offset of the run's first sector from DevAdr */
};

#define SECTOR_END 0xFFFFFFFF, 0xFFFFFFFF

struct FlashDevice {
  uint16_t Vers;               /* version number */
  char DevName[128];           /* device name and description */
  uint16_t DevType;            /* device type */
  uint32_t DevAdr;             /* default device start address */
  uint32_t szDev;              /* total size of the device */
  uint32_t szPage;             /* programming page size */
  uint32_t Res;                /* reserved */
  uint8_t valEmpty;            /* content of erased memory */
  uint32_t toProg;             /* time-out of one program page, ms */
  uint32_t toErase;            /* time-out of one sector erase, ms */
  struct FlashSectors sectors[SECTOR_NUM];
};

_Static_assert(sizeof(struct FlashDevice) == 4256, "FlashDevice record is 4256 bytes");

int Init(uint32_t adr, uint32_t clk, uint32_t fnc);
int UnInit(uint32_t fnc);
int BlankCheck(uint32_t adr, uint32_t sz, uint8_t pat);
int EraseChip(void);
int EraseSector(uint32_t adr);
int ProgramPage(uint32_t adr, uint32_t sz, uint8_t *buf);
int ReadPage(uint32_t adr, uint32_t sz, uint8_t *buf);

#endif
