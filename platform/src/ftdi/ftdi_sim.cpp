// The FTDI backend that talks to the zusim daemon instead of a real chip.
#include <cstring>
#include <vector>

#include "platform/ftdi.h"
#include "platform/simwire_client.h"

namespace platform::ftdi {
namespace {

// Opening and the control calls are not modelled transfers; the daemon answers at once.
constexpr uint32_t kControlWaitMs = 1000;

Status from_wire(simwire::Status s) {
  switch (s) {
    case simwire::ST_OK: return FTDI_OK;
    case simwire::ST_TIMEOUT: return FTDI_TIMEOUT;
    case simwire::ST_NO_DEVICE: return FTDI_NO_DEVICE;
    default: return FTDI_ERROR;
  }
}

class SimPort final : public Port {
 public:
  explicit SimPort(std::unique_ptr<SimConnection> link) : link_(std::move(link)) {}
  ~SimPort() override {
    if (link_->connected()) link_->request(simwire::OP_CLOSE, {}, kControlWaitMs, nullptr);
  }

  Status resetDevice() override { return control(simwire::FTDI_RESET, 0, 0, nullptr); }
  Status setLatencyTimer(uint8_t ms) override { return control(simwire::FTDI_LATENCY, ms, 0, nullptr); }
  Status setBitMode(uint8_t mask, uint8_t mode) override { return control(simwire::FTDI_BIT_MODE, mask, mode, nullptr); }
  Status queueStatus(uint32_t* bytes) override {
    *bytes = 0;
    std::vector<uint8_t> reply;
    const Status s = control(simwire::FTDI_QUEUE_STATUS, 0, 0, &reply);
    if (s != FTDI_OK) return s;
    if (reply.size() != 4) return FTDI_ERROR;
    *bytes = simwire_get_u32(reply.data());
    return FTDI_OK;
  }

  // The daemon answers at once with what the chip holds; the chip has
  // produced all of it by the time the request arrives, so one ask is enough.
  Status read(uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t* got) override {
    *got = 0;
    if (length == 0) return FTDI_OK;
    if (data == nullptr) return FTDI_ERROR;
    std::vector<uint8_t> p;
    simwire_put_u32(p, timeoutMs);
    simwire_put_u32(p, length);
    std::vector<uint8_t> reply;
    const Status s = from_wire(link_->request(simwire::OP_FTDI_READ, p, timeoutMs, &reply));
    if (s != FTDI_OK) return s;
    if (reply.size() > length) return FTDI_ERROR;  // more than was asked for: a broken reply
    std::memcpy(data, reply.data(), reply.size());
    *got = uint32_t(reply.size());
    return FTDI_OK;
  }

  Status write(const uint8_t* data, uint32_t length, uint32_t* done) override {
    *done = 0;
    if (length > 0 && data == nullptr) return FTDI_ERROR;
    std::vector<uint8_t> p(data, data + length);
    std::vector<uint8_t> reply;
    const Status s = from_wire(link_->request(simwire::OP_FTDI_WRITE, p, kControlWaitMs, &reply));
    if (s != FTDI_OK) return s;
    if (reply.size() != 4) return FTDI_ERROR;
    *done = simwire_get_u32(reply.data());
    return FTDI_OK;
  }

 private:
  Status control(uint8_t request, uint8_t a, uint8_t b, std::vector<uint8_t>* reply) {
    return from_wire(link_->request(simwire::OP_FTDI_CONTROL, {request, a, b}, kControlWaitMs, reply));
  }
  std::unique_ptr<SimConnection> link_;
};

}  // namespace

std::unique_ptr<Port> open_sim(const char* socketPath, unsigned index, Status* why) {
  Status ignored;
  if (why == nullptr) why = &ignored;
  auto link = std::make_unique<SimConnection>();
  if (!link->connect(socketPath)) {
    *why = FTDI_NO_DEVICE;
    return nullptr;
  }
  std::vector<uint8_t> p{simwire::DEV_FTDI};
  simwire_put_u16(p, 0);
  simwire_put_u16(p, 0);
  simwire_put_u32(p, index);
  const Status s = from_wire(link->request(simwire::OP_OPEN, p, kControlWaitMs, nullptr));
  if (s != FTDI_OK) {
    *why = s == FTDI_NO_DEVICE ? FTDI_NO_DEVICE : FTDI_ERROR;
    return nullptr;
  }
  *why = FTDI_OK;
  return std::make_unique<SimPort>(std::move(link));
}

}  // namespace platform::ftdi
