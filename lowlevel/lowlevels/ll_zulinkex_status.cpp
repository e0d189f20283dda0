#include "lowlevel/lowlevels/ll_zulinkex_status.h"

#include <cstring>

#include "lowlevel/errors.h"
#include "lowlevel/wire/cmd_zulinkex.h"
#include "lowlevel/wire/lowlevel_cmd.h"
#include "platform/log.h"

namespace {

constexpr uint32_t STATUS_BYTES = 4;
// Room kept in front of a batch for the ABORT write of a second attempt.
constexpr uint32_t ABORT_ROOM = 16;

// The batch as queued, for sending again: the reply overwrites the buffer.
uint8_t g_batch[CMD_BUF_SIZE];

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Queue 8A, the ABORT of a second attempt, the batch, 8A (a batch too long for
// it is dropped by the send).
void queue_framed(const uint8_t* batch, uint32_t len, void (*queue_abort)()) {
  static const uint8_t status = ZX_STATUS;
  cmd_put(&status, 1);
  if (queue_abort != nullptr) queue_abort();
  cmd_put(batch, len);
  cmd_put(&status, 1);
}

int no_reply() {
  cmd_replyLen = 0;
  cmd_pos = 0;
  return 0;
}

int dropped(const char* where) {
  platform::log_printf(platform::LOG_ERROR, "zulinkex: the adapter dropped an access (%s)", where);
  error_debugPort();
  return no_reply();
}

}  // namespace

int zx_status_exchange(uint32_t n, void (*queue_abort)()) {
  // A batch that lost a packet to a full buffer is dropped by the send (6).
  if (cmd_overflowed()) {
    cmd_flushAll();
    return no_reply();
  }
  // No room for the frame (the library's batches stay far below it).
  if (n > CMD_BUF_SIZE - 2 * STATUS_BYTES || cmd_len > CMD_BUF_SIZE - 2 - ABORT_ROOM) {
    cmd_len = 0;
    error_transfer();
    return no_reply();
  }
  const uint32_t len = cmd_len;
  std::memcpy(g_batch, cmd_buf, len);
  cmd_len = 0;
  for (int attempt = 1;; ++attempt) {
    queue_framed(g_batch, len, attempt > 1 ? queue_abort : nullptr);
    if (!cmd_flushAll()) return no_reply();
    if (!cmd_receive(n + 2 * STATUS_BYTES)) return no_reply();
    const uint32_t before = le32(cmd_buf), after = le32(cmd_buf + STATUS_BYTES + n);
    std::memmove(cmd_buf, cmd_buf + STATUS_BYTES, n);
    cmd_replyLen = n;
    cmd_pos = 0;
    if (before & ZX_STATUS_DROPPED) return dropped("an earlier write");
    if (!(after & ZX_STATUS_DROPPED)) return 1;
    if (queue_abort == nullptr || attempt == ZX_BATCH_ATTEMPTS) return dropped("a batch with a reply");
    platform::log_printf(platform::LOG_INFO, "zulinkex: the adapter dropped an access, sending the batch again");
  }
}
