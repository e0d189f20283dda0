// toolsini run as a process on small TOOLS.INI files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using tools_test::read_all;
using tools_test::run_tool;
using tools_test::test_dir;
using tools_test::write_all;

const std::string kValue = "BIN\\TARVEX.DLL(\"Tarvex Cortex Debugger\")";
const std::string kLong = "BIN\\TARVEX.DLL(\"" + std::string(1100, 'x') + "\")";

// uVision's own lines around the section that the tool edits; they must survive untouched.
const std::string kHead = "; uVision tool settings\r\n[UV2]\r\nORGANIZATION=\"Acme\"\r\n\r\n";
const std::string kTail = "\r\n[ARM]\r\nTDRV0=BIN\\OTHER.DLL(\"Other\")\r\n";

std::string tdrv(int i, const std::string& value) { return "TDRV" + std::to_string(i) + "=" + value + "\r\n"; }
std::string foreign(int i) { return tdrv(i, "BIN\\D" + std::to_string(i) + ".DLL(\"Driver " + std::to_string(i) + "\")"); }
std::string foreign_range(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += foreign(i);
  return s;
}
std::string armads(const std::string& body) { return kHead + "[ARMADS]\r\nPATH=C:\\Keil\\ARM\\\r\n" + body + kTail; }

struct RunCase {
  const char* name;
  std::vector<std::string> args;  // "-f TOOLS.INI" is added in front
  std::string before;
  std::string out;
  int exit_code;
  std::string after;
};

void check_runs(const std::vector<RunCase>& cases) {
  const std::filesystem::path dir = test_dir();
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    write_all(dir / "TOOLS.INI", c.before);
    std::vector<std::string> args = {"-f", "TOOLS.INI"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_tool("toolsini", args, dir);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(read_all(dir / "TOOLS.INI"), c.after);
  }
}

TEST(ToolsIni, Add) {
  const std::vector<std::string> add = {"-v", kValue, "-s", "ARMADS"};
  const std::string cpu_m3 = "CPUDLL1=SARMCM3.DLL(TDRV0,TDRV1,TDRV2,TDRV3,TDRV4)\r\n";
  const std::string cpu_m3_added = "CPUDLL1=SARMCM3.DLL(TDRV0,TDRV1,TDRV2,TDRV3,TDRV4,TDRV5)\r\n";
  check_runs({
      {"first free key, listed in CPUDLL1", add, armads(foreign_range(0, 4) + cpu_m3),
       "TDRV5=" + kValue + " add successful.", 0,
       armads(foreign_range(0, 4) + cpu_m3_added + tdrv(5, kValue))},
      {"already registered", add, armads(foreign_range(0, 2) + tdrv(3, kValue) + cpu_m3),
       "item already exists: TDRV3=" + kValue, 0, armads(foreign_range(0, 2) + tdrv(3, kValue) + cpu_m3)},
      // A gap before the registered key must not lead to a second registration.
      {"already registered after a gap", add, armads(foreign_range(1, 6) + tdrv(7, kValue)),
       "item already exists: TDRV7=" + kValue, 0, armads(foreign_range(1, 6) + tdrv(7, kValue))},
      {"gap is the free key", add, armads(foreign(0) + foreign(2) + cpu_m3),
       "TDRV1=" + kValue + " add successful.", 0, armads(foreign(0) + foreign(2) + cpu_m3 + tdrv(1, kValue))},
      {"CPUDLL1 lists the key already", add,
       armads(foreign_range(0, 4) + "CPUDLL1=SARMCM3.DLL(TDRV0,TDRV5)\r\n"), "TDRV5=" + kValue + " add successful.",
       0, armads(foreign_range(0, 4) + "CPUDLL1=SARMCM3.DLL(TDRV0,TDRV5)\r\n" + tdrv(5, kValue))},
      {"CPUDLL1 with a shorter library name", add,
       armads(foreign(1) + "CPUDLL1=SARM.DLL(TDRV0,TDRV1)\r\n"), "TDRV0=" + kValue + " add successful.", 0,
       armads(foreign(1) + "CPUDLL1=SARM.DLL(TDRV0,TDRV1)\r\n" + tdrv(0, kValue))},
      // Without a ')' there is no list to extend; the value must not be mangled.
      {"CPUDLL1 without a list", add, armads(foreign(0) + "CPUDLL1=SARMCM3.DLL\r\n"),
       "TDRV1=" + kValue + " add successful.", 0, armads(foreign(0) + "CPUDLL1=SARMCM3.DLL\r\n" + tdrv(1, kValue))},
      {"CPUDLL1 with an empty list", add, armads("CPUDLL1=SARMCM3.DLL()\r\n"),
       "TDRV0=" + kValue + " add successful.", 0, armads("CPUDLL1=SARMCM3.DLL(TDRV0)\r\n" + tdrv(0, kValue))},
      {"no CPUDLL1", add, armads(foreign(0)), "TDRV1=" + kValue + " add successful.", 0,
       armads(foreign(0) + tdrv(1, kValue))},
      {"section ARM", {"-v", kValue, "-s", "ARM", "-o", "add"}, armads(foreign(0)),
       "TDRV1=" + kValue + " add successful.", 0, armads(foreign(0)) + tdrv(1, kValue)},
      // Every key in use: nothing may be overwritten.
      {"all keys in use", add, armads(foreign_range(0, 59)), "TDRV60=" + kValue + " add fail.", 1,
       armads(foreign_range(0, 59))},
      // Longer than the first read buffer, so the read must grow to compare it whole.
      {"long value already registered", {"-v", kLong, "-s", "ARMADS"}, armads(foreign(0) + tdrv(1, kLong)),
       "item already exists: TDRV1=" + kLong, 0, armads(foreign(0) + tdrv(1, kLong))},
      {"missing section is added", add, kHead, "TDRV0=" + kValue + " add successful.", 0,
       kHead + "[ARMADS]\r\n" + tdrv(0, kValue)},
  });
}

TEST(ToolsIni, Delete) {
  const std::vector<std::string> del = {"-v", kValue, "-s", "ARMADS", "-o", "del"};
  const std::string cpu = "CPUDLL1=SARMCM3.DLL(TDRV1,TDRV7)\r\n";
  check_runs({
      {"registered after gaps", del, armads(foreign(1) + foreign(3) + tdrv(7, kValue) + cpu),
       "TDRV7=" + kValue + " delete successful.", 0, armads(foreign(1) + foreign(3) + cpu)},
      {"not registered", del, armads(foreign_range(0, 3) + cpu), "item not find: " + kValue, 1,
       armads(foreign_range(0, 3) + cpu)},
      {"only the section named", {"-v", "BIN\\OTHER.DLL(\"Other\")", "-s", "ARMADS", "-o", "del"},
       armads(foreign(0)), "item not find: BIN\\OTHER.DLL(\"Other\")", 1, armads(foreign(0))},
  });
}

TEST(ToolsIni, AddTwiceThenDeleteLeavesTheFileAsItWas) {
  const std::filesystem::path dir = test_dir();
  const std::string before = armads(foreign(0) + foreign(2) + "CPUDLL1=SARMCM3.DLL(TDRV0,TDRV2)\r\n");
  write_all(dir / "TOOLS.INI", before);
  const std::vector<std::string> args = {"-f", "TOOLS.INI", "-v", kValue, "-s", "ARMADS"};
  EXPECT_EQ(run_tool("toolsini", args, dir).out, "TDRV1=" + kValue + " add successful.");
  EXPECT_EQ(run_tool("toolsini", args, dir).out, "item already exists: TDRV1=" + kValue);
  const std::string added =
      armads(foreign(0) + foreign(2) + "CPUDLL1=SARMCM3.DLL(TDRV0,TDRV2,TDRV1)\r\n" + tdrv(1, kValue));
  EXPECT_EQ(read_all(dir / "TOOLS.INI"), added);

  std::vector<std::string> del = args;
  del.insert(del.end(), {"-o", "del"});
  const auto r = run_tool("toolsini", del, dir);
  EXPECT_EQ(r.out, "TDRV1=" + kValue + " delete successful.");
  EXPECT_EQ(r.exit_code, 0);
  // CPUDLL1 keeps the name; only the driver's own key goes.
  EXPECT_EQ(read_all(dir / "TOOLS.INI"),
            armads(foreign(0) + foreign(2) + "CPUDLL1=SARMCM3.DLL(TDRV0,TDRV2,TDRV1)\r\n"));
}

TEST(ToolsIni, UnwritableFileIsAFailure) {
  const std::filesystem::path dir = test_dir();
  std::filesystem::create_directory(dir / "TOOLS.INI");
  const auto r = run_tool("toolsini", {"-f", "TOOLS.INI", "-v", kValue, "-s", "ARM"}, dir);
  EXPECT_EQ(r.out, "TDRV0=" + kValue + " add fail.");
  EXPECT_EQ(r.exit_code, 1);
}

TEST(ToolsIni, Arguments) {
  const std::string usage =
      "MDK TOOLS.ini Modify Tool (version 0.20) \n\noptions:\n-h --help        Display help and exit. \n-V "
      "--version     Output version information and exit.\n-f --file        Specify the ini file path.\n-v "
      "--key-value   Specify the key value.\n-o --operation   Specify operation type. can be add/del\n\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int exit_code;
  };
  const Case cases[] = {
      {{"-h"}, usage, 0},
      {{"--version", "-o", "bad"}, usage, 0},
      {{"-f", "T.INI", "-V"}, usage, 0},
      {{}, "No INI file path is specified.\n", 1},
      {{"-v", "x", "-s", "ARM"}, "No INI file path is specified.\n", 1},
      {{"-f", "T.INI", "-s", "ARM"}, "Invalid key-value.\n", 1},
      {{"-f", "T.INI", "--key-value", "", "-s", "ARM"}, "Invalid key-value.\n", 1},
      {{"-f", "T.INI", "-v", "x"}, "Invalid section.\n", 1},
      {{"-f", "T.INI", "-v", "x", "-s", "arm"}, "Invalid section.\n", 1},
      {{"-f", "T.INI", "-v", "x", "--section", "ARMADS2"}, "Invalid section.\n", 1},
      // An unknown operation is a failure and must say so in the exit code.
      {{"-f", "T.INI", "-v", "x", "-s", "ARM", "--operation", "remove"},
       "Invalid  operation option value:remove\n", 1},
      {{"-x", "-f", "T.INI", "-v", "x", "-s", "ARM", "-o", "del"}, "item not find: x", 1},
  };
  const std::filesystem::path dir = test_dir();
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    const auto r = run_tool("toolsini", c.args, dir);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exit_code, c.exit_code);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "T.INI"));
}

}  // namespace
