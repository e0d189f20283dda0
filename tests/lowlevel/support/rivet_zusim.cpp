#include "rivet_zusim.h"

#include "platform/simwire.h"
#include "platform/simwire_client.h"

namespace rivet_test {

std::string zusim_stats(const std::string& socket) {
  platform::SimConnection link;
  if (!link.connect(socket.c_str())) return {};
  std::vector<uint8_t> reply;
  if (link.request(simwire::OP_STATS, {}, 1000, &reply) != simwire::ST_OK) return {};
  return {reply.begin(), reply.end()};
}

long long zusim_stat(const std::string& socket, const std::string& key, bool rivet) {
  const std::string json = zusim_stats(socket);
  const size_t from = rivet ? json.find("\"rivet\"") : 0;
  if (from == std::string::npos) return -1;
  const size_t at = json.find("\"" + key + "\": ", from);
  if (at == std::string::npos) return -1;
  return std::stoll(json.substr(at + key.size() + 4));
}

std::vector<uint32_t> zusim_erase_addrs(const std::string& socket) {
  const std::string json = zusim_stats(socket);
  std::vector<uint32_t> out;
  size_t at = json.find("\"erase_addrs\": [");
  if (at == std::string::npos) return out;
  at += 16;
  const size_t end = json.find(']', at);
  while (at < end) {
    size_t used = 0;
    out.push_back(uint32_t(std::stoul(json.substr(at, end - at), &used)));
    at += used;
    while (at < end && (json[at] == ',' || json[at] == ' ')) ++at;
  }
  return out;
}

}  // namespace rivet_test
