// Plays the functions of a flash algorithm on the fake adapter: a run started
// at a function halts at once at its return address with the answer chosen by
// the test, as the algorithm would after doing its work.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "fake_marlin.h"
#include "marlin/axf.h"

struct FlmCall {
  std::string name;
  uint32_t r0, r1, r2;
};

class FlmPlayer {
 public:
  // `ramBase`: where the runner placed the algorithm.
  void Attach(FakeMarlin& fake, CAxf& axf, uint32_t ramBase) {
    for (const char* n : {"Init", "UnInit", "EraseChip", "EraseSector", "ProgramPage", "ReadPage"}) {
      names_[ramBase + (axf.GetSymbolValue(n) & ~1u)] = n;
    }
    fake.onRun = [this](FakeMarlin& f) {
      auto it = names_.find(f.regs[15] & ~1u);
      if (it == names_.end() || hang) return;  // not a function: keeps running
      calls.push_back({it->second, f.regs[0], f.regs[1], f.regs[2]});
      if (it->second == "ReadPage") {
        for (uint32_t i = 0; i < f.regs[1]; ++i) f.SetWord((f.regs[2] + i) & ~3u, 0xA5A5A5A5);
      }
      f.regs[0] = results.count(it->second) != 0 ? results[it->second] : 0;
      f.regs[15] = stray ? f.regs[15] + 8 : f.regs[14] & ~1u;
      f.halted = true;
    };
  }
  size_t Count(const std::string& name) const {
    size_t n = 0;
    for (const auto& c : calls) n += c.name == name;
    return n;
  }

  std::vector<FlmCall> calls;
  std::map<std::string, uint32_t> results;
  bool hang = false;   // the function never returns
  bool stray = false;  // the core halts somewhere other than the return address

 private:
  std::map<uint32_t, std::string> names_;
};
