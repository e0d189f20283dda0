// The adapter object's recursive lock, whose depth can be given up and taken
// again as a whole (ReleaseAll / Reacquire).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

class CMutex {
 public:
  CMutex() = default;
  CMutex(const CMutex&) = delete;
  CMutex& operator=(const CMutex&) = delete;

  void Lock();
  void Unlock();
  // Take the lock once more, then give up every level; returns how many.
  uint32_t ReleaseAll();
  // Take back `n` levels that ReleaseAll gave up (n = 0: one Unlock).
  void Reacquire(uint32_t n);

  uint32_t Depth() const { return m_uDepth; }
  bool HeldByCaller() const { return m_bLocked.load() && m_uOwner.load() == std::this_thread::get_id(); }

 private:
  std::atomic<bool> m_bLocked{false};
  std::atomic<std::thread::id> m_uOwner{};
  std::mutex m_hMutex;
  uint32_t m_uDepth = 0;
};

// A guard: the locking form takes the lock for its scope; the releasing form
// gives up every level the thread holds for its scope.
class ScopedMutex {
 public:
  explicit ScopedMutex(CMutex& m, bool release = false) : m_pMutex(&m), m_bReleased(release) {
    if (m_bReleased) {
      m_uSavedDepth = m_pMutex->ReleaseAll();
    } else {
      m_pMutex->Lock();
    }
  }
  ~ScopedMutex() {
    if (m_bReleased) {
      m_pMutex->Reacquire(m_uSavedDepth);
    } else {
      m_pMutex->Unlock();
    }
  }
  ScopedMutex(const ScopedMutex&) = delete;
  ScopedMutex& operator=(const ScopedMutex&) = delete;

 private:
  CMutex* m_pMutex;
  bool m_bReleased;
  uint32_t m_uSavedDepth = 0;
};
