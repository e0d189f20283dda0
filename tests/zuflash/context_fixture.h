// In-process fixture: the modules reset, install_dir at a temporary installation,
// and the device context initialised as the program does it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "lowlevel/adapter/adapter.h"
#include "lowlevel/devdb/device.h"
#include "lowlevel/devdb/toolkit_config.h"
#include "lowlevel/errors.h"
#include "platform/paths.h"
#include "zuflash/command_line.h"
#include "zuflash/device_context.h"

class ContextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(zufix::temp_dir(::testing::UnitTest::GetInstance()->current_test_suite()->name()));
    zufix::make_install(*dir_);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { init_at(*dir_); }
  void TearDown() override { reset_all(); }

  static void reset_all() {
    context_reset();
    devdb_reset();
    config_reset();
    adapter_reset();
    errors_reset();
  }
  // The program's start in folder `dir`.
  static void init_at(const std::string& dir) {
    reset_all();
    platform::set_install_dir_from(dir + "/zuflash");
    context_init();
  }
  static std::string flash(const char* name) { return *dir_ + "/flash/" + name; }

  struct parsed {
    parse_status status;
    int exitCode;
    command_id cmd;
  };
  // parse_command_line over "zuflash" + args, its console output swallowed.
  static parsed parse(std::vector<std::string> args) {
    args.insert(args.begin(), "zuflash");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    parsed p{PARSE_FAILED, -1, CMD_NONE};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    p.status = parse_command_line(static_cast<int>(args.size()), argv.data(), &p.cmd, &p.exitCode);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    return p;
  }

  // A fresh start, then the parse: with `error` nonzero it must fail with that code
  // (false), else succeed (true, the context ready to look at).
  static bool parse_fresh(const std::vector<std::string>& args, int error) {
    init_at(*dir_);
    const parsed p = parse(args);
    if (error != 0) {
      EXPECT_EQ(p.status, PARSE_FAILED);
      EXPECT_EQ(last_error, error);
      return false;
    }
    EXPECT_EQ(p.status, PARSE_OK) << last_error;
    return p.status == PARSE_OK;
  }

  static std::string* dir_;
};
