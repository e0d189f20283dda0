#include "marlin/mutex.h"

void CMutex::Lock() {
  if (HeldByCaller()) {
    ++m_uDepth;
    return;
  }
  m_hMutex.lock();
  m_uOwner.store(std::this_thread::get_id());
  m_bLocked.store(true);
  ++m_uDepth;
}

void CMutex::Unlock() {
  if (!HeldByCaller() || m_uDepth == 0) return;
  if (--m_uDepth == 0) {
    m_bLocked.store(false);
    m_uOwner.store(std::thread::id{});
    m_hMutex.unlock();
  }
}

uint32_t CMutex::ReleaseAll() {
  Lock();
  const uint32_t n = m_uDepth;
  for (uint32_t i = 0; i < n; ++i) Unlock();
  return n;
}

void CMutex::Reacquire(uint32_t n) {
  if (n == 0) {
    Unlock();
    return;
  }
  for (uint32_t i = 0; i < n; ++i) Lock();
  Unlock();
}
