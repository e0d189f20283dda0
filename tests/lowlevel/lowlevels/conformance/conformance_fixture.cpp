#include "conformance_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "lowlevel/adapter/adapter.h"
#include "lowlevel/adapter/variant.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/devdb/toolkit_config.h"
#include "lowlevel/errors.h"
#include "lowlevel/wire/lowlevel_cmd.h"
#include "platform/paths.h"

namespace conformance {
namespace {

// LM3S flash controller (data sheet, "Flash Memory Registers").
constexpr uint32_t LM3S_FMA = 0x400FD000, LM3S_FMD = 0x400FD004, LM3S_FMC = 0x400FD008;
constexpr uint32_t LM3S_FMC_WRITE = 0xA4420001;  // WRKEY | WRITE

}  // namespace

std::string LowlevelFixture::missing_binaries() {
  for (const char* needed : {"zusim", "IZulinkEx.so", "ZulinkEx.so", "IFtdiLink.so", "IRivet.so", "Rivet.so"})
    if (!std::filesystem::exists(std::string(TARVEX_BIN_DIR) + "/" + needed)) return needed;
  return {};
}

bool LowlevelFixture::bring_up(const lowlevel_target& target, const std::vector<std::string>& extra) {
  target_ = target;
  const std::string bin = TARVEX_BIN_DIR;
  errors_reset();
  adapter_reset();
  variant_install(target.variant);
  devdb_reset();
  config_reset();
  cmd_reset();
  platform::set_install_dir_from(bin + "/");
  platform::set_clock(&clock_);

  std::vector<std::string> args = target.zusim_args;
  args.insert(args.end(), target.extra_args.begin(), target.extra_args.end());
  if (!target.chain_ir.empty()) {
    std::string text;
    for (size_t i = 0; i < target.chain_ir.size(); ++i)
      text += (i ? "," : "") + (int32_t(i) == target.chain_target ? std::string("dp") : std::to_string(target.chain_ir[i]));
    args.insert(args.end(), {"--jtag-chain", text});
  }
  args.insert(args.end(), extra.begin(), extra.end());
  if (target.flash_by_file) {
    flash_file_ = std::string(TARVEX_TEST_TMP) + "/cf-flash-" + std::to_string(getpid()) + "-" +
                  std::to_string(reinterpret_cast<uintptr_t>(this)) + ".bin";
    if (!write_boot_file()) return false;
    args.insert(args.end(), {"--flash-file", flash_file_});
  }
  if (!zusim_.start(args)) {
    ADD_FAILURE() << "zusim did not start: " << zusim_.output();
    return false;
  }
  own_id_ = target.expected_id;
  if (target.chip == nullptr) {
    own_swd_ = {1, 0, &own_id_, 1};
    own_setting_ = {0, target.arch, &own_jtag_, &own_swd_, RESET_SYSTEM, 1, 1, 0, 0};
    setting_ = &own_setting_;
  } else {
    if (!config_loadGlobal() || !device_load(target.chip)) {
      ADD_FAILURE() << "device database: " << (last_error_text() ? last_error_text() : "?");
      return false;
    }
    setting_ = device_get()->debugSetting;
  }
  if (target.jtag && (!target.chain_ir.empty() || target.chip == nullptr)) {
    const std::vector<uint32_t> irs = target.chain_ir.empty() ? std::vector<uint32_t>{4} : target.chain_ir;
    own_taps_.assign(irs.size(), tap_info{});
    for (size_t i = 0; i < irs.size(); ++i) {
      own_taps_[i].index = int32_t(i);
      own_taps_[i].irLen = irs[i];
      if (int32_t(i) == target.chain_target) {
        own_taps_[i].expectedIds = &own_id_;
        own_taps_[i].expectedIdCount = 1;
      }
      own_taps_[i].next = i + 1 < irs.size() ? &own_taps_[i + 1] : nullptr;
    }
    own_chain_ = {1, own_taps_.data(), int32_t(own_taps_.size()), target.chain_target};
    chain_setting_ = *setting_;
    chain_setting_.jtag = &own_chain_;
    setting_ = &chain_setting_;
  }
  return true;
}

debug_setting LowlevelFixture::with_wrong_id(uint32_t wrong) {
  wrong_id_ = wrong;
  debug_setting s = *setting_;
  wrong_swd_ = *setting_->swd;
  wrong_swd_.expectedIds = &wrong_id_;
  wrong_swd_.expectedIdCount = 1;
  s.swd = &wrong_swd_;
  wrong_taps_.clear();
  for (const tap_info* t = setting_->jtag->taps; t != nullptr; t = t->next) {
    wrong_taps_.push_back(*t);
    wrong_taps_.back().expectedIds = &wrong_id_;
    wrong_taps_.back().expectedIdCount = 1;
  }
  for (size_t i = 0; i < wrong_taps_.size(); ++i)
    wrong_taps_[i].next = i + 1 < wrong_taps_.size() ? &wrong_taps_[i + 1] : nullptr;
  wrong_jtag_ = *setting_->jtag;
  wrong_jtag_.taps = wrong_taps_.empty() ? nullptr : wrong_taps_.data();
  s.jtag = &wrong_jtag_;
  return s;
}

std::vector<uint32_t> LowlevelFixture::boot_words() const {
  return {target_.ram_base + target_.ram_size, boot_pc() | 1};
}

std::vector<uint32_t> LowlevelFixture::loop_words() {
  return {uint32_t(kCountLoop[0]) | uint32_t(kCountLoop[1]) << 16,
          uint32_t(kCountLoop[2]) | uint32_t(kCountLoop[3]) << 16};
}

bool LowlevelFixture::write_boot_file() const {
  std::vector<uint8_t> image(boot_pc() - target_.flash_base + 8, 0xFF);
  auto put = [&image](uint32_t offset, const std::vector<uint32_t>& words) {
    for (uint32_t w : words)
      for (int i = 0; i < 4; ++i) image[offset++] = uint8_t(w >> (8 * i));
  };
  put(0, boot_words());
  put(boot_pc() - target_.flash_base, loop_words());
  FILE* f = std::fopen(flash_file_.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
  return std::fclose(f) == 0 && ok;
}

void LowlevelFixture::tear_down() {
  if (target_.table != nullptr && adapter_plugin.module != nullptr) {
    ll().close();
    ll().unload();
  }
  zusim_.stop();
  if (!flash_file_.empty()) std::remove(flash_file_.c_str());
  flash_file_.clear();
  devdb_reset();
  config_reset();
  adapter_reset();
  variant_reset();
  platform::set_clock(nullptr);
}

void LowlevelFixture::connect() {
  ASSERT_EQ(ll().init(setting_), 1) << last_error;
  ASSERT_EQ(ll().open(target_.clock_hz), 1);
  ASSERT_EQ(ll().checkIdcode(), 1) << std::hex << ll().readIdcode();
  ASSERT_EQ(ll().powerUp(), 1);
  ASSERT_EQ(last_error, 0);
}

bool LowlevelFixture::wait_halted(int polls) {
  for (int i = 0; i < polls; ++i)
    if (ll().isHalted()) return true;
  return false;
}

void LowlevelFixture::start_loop_at(uint32_t addr) {
  for (uint32_t i = 0; i < std::size(kCountLoop); ++i) ll().writeMem16(addr + 2 * i, kCountLoop[i]);
  ll().writeCoreReg(REG_R0, 0);
  ll().writeCoreReg(REG_PC, addr);
  ll().writeCoreReg(REG_XPSR, XPSR_THUMB);
}

void LowlevelFixture::program_flash(uint32_t addr, const std::vector<uint32_t>& words) {
  for (uint32_t i = 0; i < words.size(); ++i) {
    ll().writeMem32(LM3S_FMA, addr + 4 * i);
    ll().writeMem32(LM3S_FMD, words[i]);
    ll().writeMem32(LM3S_FMC, LM3S_FMC_WRITE);
    int polls = 0;
    while ((ll().readMem32(LM3S_FMC) & 1) && ++polls < 1000) {
    }
    ASSERT_LT(polls, 1000) << "flash write at " << std::hex << addr + 4 * i << " never ended";
  }
}

void LowlevelFixture::program_boot_image() {
  if (target_.flash_by_file) return;  // zusim started with it in flash
  program_flash(target_.flash_base, boot_words());
  program_flash(boot_pc(), loop_words());
}

}  // namespace conformance
