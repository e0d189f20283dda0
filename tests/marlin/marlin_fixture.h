// An adapter object of the VC7xx family opened on the fake adapter.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fake_marlin.h"
#include "marlin/ice_family.h"

using Chip = CICE_VC7xx<CICE_M0_Cache>;

class MarlinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeMarlin::Install(&fake);
    ice = std::make_unique<Chip>();
    ice->Open(false);
    ASSERT_TRUE(ice->IsOpen());
  }
  void TearDown() override {
    ice.reset();
    FakeMarlin::Uninstall();
  }
  // Reset with a plain kind: empties the breakpoint state and reads the unit.
  void Reset() { ice->Cmd_Reset(4, 0); }

  // The text of what `fn` throws ("" when it throws nothing).
  template <class Fn>
  static std::string Thrown(Fn fn) {
    try {
      fn();
    } catch (const CICEException& e) {
      return ice_text(e);
    }
    return "";
  }

  FakeMarlin fake;
  std::unique_ptr<Chip> ice;
};
