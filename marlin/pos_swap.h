// Ranking of breakpoint addresses by use: a logical clock that advances once
// per recorded use, and per address the clock at its last two uses.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>

template <class Addr>
class PosSwap {
 public:
  struct UseRec {
    uint32_t prevUse;
    uint32_t lastUse;
  };

  virtual ~PosSwap() = default;

  void Use(Addr address) {
    auto it = m_Recs.find(address);
    const uint32_t old = it == m_Recs.end() ? 0 : it->second.lastUse;
    if (++m_uTime == 0) {  // the clock wrapped: start again
      m_Recs.clear();
      return;
    }
    m_Recs[address] = UseRec{old, m_uTime};
  }

  // Small values: used at short intervals and recently. 0 for an unknown address.
  uint32_t GetFreq(Addr address) const {
    auto it = m_Recs.find(address);
    if (it == m_Recs.end()) return 0;
    return std::max(it->second.lastUse - it->second.prevUse, m_uTime - it->second.lastUse);
  }

  // For tests: start the clock elsewhere.
  void SetTime(uint32_t t) { m_uTime = t; }
  size_t Size() const { return m_Recs.size(); }

 private:
  std::map<Addr, UseRec> m_Recs;
  uint32_t m_uTime = 0;
};
