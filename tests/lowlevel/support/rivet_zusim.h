// Reading zusim's statistics in the Rivet tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rivet_test {

// The daemon's statistics (JSON text), or empty when it does not answer.
std::string zusim_stats(const std::string& socket);
// A number from them: key inside the "rivet" object when `rivet`, else at the
// top level; -1 when missing.
long long zusim_stat(const std::string& socket, const std::string& key, bool rivet = true);
// The page addresses that the simulated adapter was asked to erase, in order.
std::vector<uint32_t> zusim_erase_addrs(const std::string& socket);

}  // namespace rivet_test
