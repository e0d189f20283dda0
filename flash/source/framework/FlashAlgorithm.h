/*
 * FlashAlgorithm.h - the record every toolkit-format flash algorithm carries.
 *
 * A flash algorithm is an ARM Thumb ELF image whose section ".driver_info" holds
 * exactly one FlashAlgorithm (object "FlashDriver"). The same layout is read by
 * the host (x86-64) and built into the target image (32-bit ARM), so it uses
 * fixed-width fields only, explicit padding and no pointers. Little-endian.
 *
 * Plain C; also included from C++.
 */
#ifndef TARVEX_FLASH_FRAMEWORK_FLASHALGORITHM_H
#define TARVEX_FLASH_FRAMEWORK_FLASHALGORITHM_H

#include <stddef.h>
#include <stdint.h>

#define FLASH_DESCRIPTION_LEN 128u  /* description[], NUL-terminated */
#define FLASH_MAX_SECTORS     512u  /* entries of FlashDevice.sectors */
#define FLASH_SECTOR_END      0xFFFFFFFFu  /* size and addr of the entry that ends the list */
#define FLASH_ALGORITHM_SIZE  4264u  /* the whole of .driver_info */

/* Operation code passed to FlashInit and FlashUnInit as operateFuc. */
enum algo_op {
    ALGO_OP_CHIP_ERASE = 1,
    ALGO_OP_ERASE = 2,
    ALGO_OP_PROGRAM = 3,
    ALGO_OP_VERIFY = 4,
    ALGO_OP_BLANK_CHECK = 5
};

/* One run of equal sectors: it starts at baseAddr + addr and ends where the
 * next entry's run begins (the last run ends at totalSize). The list is in
 * ascending order of addr and ends with {FLASH_SECTOR_END, FLASH_SECTOR_END}. */
typedef struct FlashSector {
    uint32_t size;  /* bytes of each sector of the run */
    uint32_t addr;  /* offset of the run's first sector from baseAddr */
} FlashSector;

typedef struct FlashDevice {
    uint32_t type;
    uint32_t baseAddr;   /* address of the flash */
    uint32_t totalSize;  /* bytes */
    uint32_t pageSize;   /* bytes programmed per FlashProgramPage call at most */
    uint8_t initialVal;  /* value of an erased byte */
    uint8_t pad[3];
    FlashSector sectors[FLASH_MAX_SECTORS];
} FlashDevice;

typedef struct FlashAlgorithm {
    uint32_t version;
    char description[FLASH_DESCRIPTION_LEN];
    FlashDevice deviceInfo;
    uint32_t timeoutComm;         /* ms: FlashInit, FlashUnInit, FlashVerify, FlashBlankCheck */
    uint32_t timeoutProg;         /* ms: FlashProgramPage */
    uint32_t timeoutEraseSector;  /* ms */
    uint32_t timeoutEraseChip;    /* ms */
} FlashAlgorithm;

#ifdef __cplusplus
#define FLASH_ALGORITHM_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define FLASH_ALGORITHM_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* The layout is a file format: both compilers must agree on every offset. */
FLASH_ALGORITHM_STATIC_ASSERT(sizeof(FlashSector) == 8, "FlashSector is 8 bytes");
FLASH_ALGORITHM_STATIC_ASSERT(offsetof(FlashSector, addr) == 4, "FlashSector.addr at 4");
FLASH_ALGORITHM_STATIC_ASSERT(offsetof(FlashDevice, baseAddr) == 4, "FlashDevice.baseAddr at 4");
FLASH_ALGORITHM_STATIC_ASSERT(offsetof(FlashDevice, totalSize) == 8, "FlashDevice.totalSize at 8");
FLASH_ALGORITHM_STATIC_ASSERT(offsetof(FlashDevice, pageSize) == 12, "FlashDevice.pageSize at 12");
FLASH_ALGORITHM_STATIC_ASSERT(offsetof(FlashDevice, initialVal) == 16, "FlashDevice.initialVal at 16");
FLASH_ALGORITHM_STATIC_ASSERT(offsetof(FlashDevice, sectors) == 20, "FlashDevice.sectors at 20");
FLASH_ALGORITHM_STATIC_ASSERT(sizeof(FlashDevice) == 4116, "FlashDevice is 4116 bytes");
FLASH_ALGORITHM_STATIC_ASSERT(offsetof(FlashAlgorithm, description) == 4, "description at 4");
FLASH_ALGORITHM_STATIC_ASSERT(offsetof(FlashAlgorithm, deviceInfo) == 132, "deviceInfo at 132");
FLASH_ALGORITHM_STATIC_ASSERT(offsetof(FlashAlgorithm, timeoutComm) == 4248, "timeoutComm at 4248");
FLASH_ALGORITHM_STATIC_ASSERT(offsetof(FlashAlgorithm, timeoutProg) == 4252, "timeoutProg at 4252");
FLASH_ALGORITHM_STATIC_ASSERT(offsetof(FlashAlgorithm, timeoutEraseSector) == 4256,
                              "timeoutEraseSector at 4256");
FLASH_ALGORITHM_STATIC_ASSERT(offsetof(FlashAlgorithm, timeoutEraseChip) == 4260,
                              "timeoutEraseChip at 4260");
FLASH_ALGORITHM_STATIC_ASSERT(sizeof(FlashAlgorithm) == FLASH_ALGORITHM_SIZE,
                              "FlashAlgorithm is the whole of .driver_info");

#endif /* TARVEX_FLASH_FRAMEWORK_FLASHALGORITHM_H */
