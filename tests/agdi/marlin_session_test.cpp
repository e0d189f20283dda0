// The partner's Mar-Lin adapter through the simulated host: a stored
// "Mar-Lin" reaches the partner bridge and the real IMarlin plug-in, which
// talks to zusim's simulated Mar-Lin adapter and a partner chip whose flash
// lives in a file; the download runs the partner's FLM algorithm.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "session_fixture.h"

namespace agdi_test {
namespace {

namespace fs = std::filesystem;

bool has(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

class KeilMarlinSession : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    partnerFlm_ = root_ + "/ARM/Flash/vc7xx_icp_algo.FLM";
    fs::copy_file(std::string(TARVEX_BIN_DIR) + "/vc7xx_icp_algo.FLM", partnerFlm_,
                  fs::copy_options::overwrite_existing);
    write_text(project_,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Project>\n <Targets>\n  <Target>\n"
               "   <TargetName>Target 1</TargetName>\n   <TargetOption>\n    <TargetCommonOption>\n"
               "     <Device>VC7128</Device>\n     <Vendor>Tessaro</Vendor>\n    </TargetCommonOption>\n"
               "   </TargetOption>\n  </Target>\n </Targets>\n</Project>\n");
    flashFile_ = dir_ + "/vc7128_flash.bin";
    ASSERT_TRUE(sim_.start({"--chip", "VC7128", "--flash-file", flashFile_})) << sim_.output();
    setenv("TARVEX_SIM", sim_.socket().c_str(), 1);
  }

  std::string marlinOptions() const {
    return "setcontext --link-name=\"Mar-Lin\" --link-clk=1000000 --debug-port=0 --reset=3 --ifrun=0 --erase=2 "
           "--cache-code=0 --ifverify=1 --con-opt=0 --driver=\"" + partnerFlm_ + "\"";
  }

  std::vector<uint8_t> flashFile(size_t offset, size_t length) {
    const std::vector<uint8_t> all = read_bytes(flashFile_);
    if (all.size() < offset + length) return {};
    return {all.begin() + long(offset), all.begin() + long(offset + length)};
  }

  std::string partnerFlm_, flashFile_;
};

TEST_F(KeilMarlinSession, DownloadsThroughThePartnerAlgorithmAndReadsBack) {
  const agdi_host::Host::StartAnswers started = startDebugging(marlinOptions());
  ASSERT_EQ(started.enumerate, 7u) << read_text(dir_ + "/prompt.log");
  ASSERT_EQ(started.features, 0u) << read_text(dir_ + "/prompt.log");
  ASSERT_NE(host_.regview, nullptr);
  EXPECT_EQ(host_.regview->itemCount, 31u);  // the Cortex-M0 view of the partner chip

  // An image over three 512-byte pages, the last one partly.
  std::vector<uint8_t> image(1300);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 13 + 5);
  host_.image = {{0, image}};
  ASSERT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHERASE, nullptr), 0u) << read_text(dir_ + "/prompt.log");
  ASSERT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHLOAD, nullptr), 0u) << read_text(dir_ + "/prompt.log");
  EXPECT_TRUE(has(host_.printed, "Erasing Done."));
  EXPECT_TRUE(has(host_.printed, "Programming Done:"));
  EXPECT_TRUE(has(host_.printed, "Verify Done."));
  EXPECT_TRUE(has(prompts(), "progress 5 Flash Loading: "));

  // Read back through the session, and in the chip's flash itself.
  std::vector<uint8_t> back(image.size() + 4);
  agdi_addr a{0, 0};
  EXPECT_EQ(host_.drv.AG_MemAcc(1, back.data(), &a, uint32_t(back.size())), 0u);
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + long(image.size())), image);
  EXPECT_EQ(std::vector<uint8_t>(back.end() - 4, back.end()), std::vector<uint8_t>(4, 0xFF));
  EXPECT_EQ(flashFile(0, image.size()), image);

  // The session goes on: RAM and registers through the bridge.
  const uint32_t word = 0x5EED1234;
  agdi_addr r{0x20003000, 0};
  EXPECT_EQ(host_.drv.AG_MemAcc(2, reinterpret_cast<uint8_t*>(const_cast<uint32_t*>(&word)), &r, 4), 0u);
  EXPECT_EQ(readWord(0x20003000), word);
  EXPECT_EQ(host_.drv.AG_Init(AG_EXECITEM | AG_RESET, nullptr), 0u);
  EXPECT_TRUE(host_.commands.empty());
  EXPECT_EQ(host_.drv.AG_Init(AG_EXECITEM | AG_UNINIT, nullptr), 0u);
}

}  // namespace
}  // namespace agdi_test
