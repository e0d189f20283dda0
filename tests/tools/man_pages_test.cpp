// The manual pages against the programs: every option and value a page documents
// is run against its program, in a run that only parses (zuflash stops at an
// unknown chip) or on scratch files (toolsini, cfgxml); the options a synopsis
// gives without brackets must be required, and every adapter zuflash knows must
// be documented with the ports it takes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using tools_test::RunResult;

// ---- reading a page: the troff subset the pages use -------------------------------

// Text of a line with italic parts marked <like this> (and, with `markBold`, bold
// parts {like this}). Handles the font macros (.B .I .BR .BI .IR .RB .RI .IB),
// \f escapes and \-.
std::string marked_text(const std::string& line, bool markBold = false) {
  std::vector<std::string> args;
  std::string fonts = "R";  // the font of each argument in turn, repeating
  std::string body = line;
  bool alternating = false;
  if (!line.empty() && line[0] == '.') {
    const size_t blank = line.find(' ');
    const std::string macro = line.substr(1, blank == std::string::npos ? std::string::npos : blank - 1);
    body = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (macro == "B" || macro == "I") {
      fonts = macro;
    } else if (macro.size() == 2 && std::string("BIR").find(macro[0]) != std::string::npos &&
               std::string("BIR").find(macro[1]) != std::string::npos) {
      fonts = macro;
      alternating = true;
    } else {
      return {};  // a macro without text
    }
  }
  // Arguments: blanks separate, double quotes group (only for macro lines).
  std::string cur;
  bool quoted = false, any = false;
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (line[0] == '.' && c == '"') {
      quoted = !quoted;
      any = true;
    } else if (line[0] == '.' && c == ' ' && !quoted) {
      if (any || !cur.empty()) args.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur += c;
    }
  }
  if (any || !cur.empty()) args.push_back(cur);

  std::string out;
  for (size_t a = 0; a < args.size(); ++a) {
    char font = fonts[a % fonts.size()];
    if (!alternating && a > 0) out += ' ';
    const std::string& s = args[a];
    auto open = [&](char f) {
      if (f == 'I') out += '<';
      if (f == 'B' && markBold) out += '{';
    };
    auto close = [&](char f) {
      if (f == 'I') out += '>';
      if (f == 'B' && markBold) out += '}';
    };
    open(font);
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\\' && i + 1 < s.size()) {
        const char e = s[i + 1];
        if (e == 'f' && i + 2 < s.size()) {
          close(font);
          font = s[i + 2] == 'P' ? 'R' : s[i + 2];
          open(font);
          i += 2;
        } else {
          out += e == '-' ? '-' : e;
          ++i;
        }
      } else {
        out += s[i];
      }
    }
    close(font);
  }
  // No empty markers from a font switch at an argument's edge.
  return std::regex_replace(out, std::regex("<>|\\{\\}"), "");
}

std::string plain(const std::string& marked) {
  std::string out;
  for (char c : marked)
    if (c != '<' && c != '>' && c != '{' && c != '}') out += c;
  return out;
}

// A tagged paragraph (.TP) of a section.
struct Item {
  std::string tag;      // marked text of the tag line
  std::string boldTag;  // the same with its bold parts marked
  std::string body;  // plain text of the paragraph, lines joined by blanks
};

struct Page {
  std::map<std::string, std::vector<Item>> items;            // by section name
  std::map<std::string, std::vector<std::string>> lines;     // marked text, by section name
};

Page read_page(const std::string& name) {
  std::ifstream in(std::string(TARVEX_SOURCE_DIR) + "/data/man/" + name + ".1");
  EXPECT_TRUE(in.good()) << "no manual page " << name;
  Page page;
  std::string section, line;
  Item* item = nullptr;
  bool tagNext = false;
  while (std::getline(in, line)) {
    if (line.rfind(".SH ", 0) == 0) {
      section = plain(marked_text(line.substr(4)));
      item = nullptr;
      continue;
    }
    if (line == ".TP") {
      page.items[section].push_back({});
      item = &page.items[section].back();
      tagNext = true;
      continue;
    }
    if (line.rfind(".IP", 0) == 0 || line == ".PP") item = nullptr;
    const std::string text = marked_text(line);
    page.lines[section].push_back(line == ".br" ? "\n" : text);
    if (tagNext) {
      item->tag = text;
      item->boldTag = marked_text(line, true);
      tagNext = false;
    } else if (item != nullptr && !text.empty()) {
      item->body += (item->body.empty() ? "" : " ") + plain(text);
    }
  }
  return page;
}

// An option as the OPTIONS section documents it.
struct Option {
  std::string shortName, longName;
  char joiner = 0;                    // '=' (--name=VALUE), ' ' (--name VALUE), 0: no argument
  std::vector<std::string> values;    // literal values, or one "<PLACEHOLDER>"
  std::vector<std::string> commands;  // "(erase, program)" at the start of the paragraph
};

std::vector<Option> options_of(const Page& page) {
  std::vector<Option> options;
  const auto found = page.items.find("OPTIONS");
  if (found == page.items.end()) return options;
  const std::regex tag(R"(^(-\w), (--[\w-]+)(?:([= ])(.+))?$)");
  for (const Item& item : found->second) {
    std::smatch m;
    if (!std::regex_match(item.tag, m, tag)) {
      ADD_FAILURE() << "option tag not understood: " << item.tag;
      continue;
    }
    Option o{m[1], m[2], m[3].matched ? m[3].str()[0] : '\0', {}, {}};
    if (m[4].matched) {
      std::stringstream alternatives(m[4].str());
      for (std::string v; std::getline(alternatives, v, '|');) o.values.push_back(v);
    }
    std::smatch c;
    if (std::regex_search(item.body, c, std::regex(R"(^\(([a-z, ]+)\))"))) {
      std::stringstream words(c[1].str());
      for (std::string w; std::getline(words, w, ',');) o.commands.push_back(w.substr(w.find_first_not_of(' ')));
    }
    options.push_back(o);
  }
  return options;
}

// The options of the SYNOPSIS's first form: name → required (not in brackets).
std::map<std::string, bool> synopsis_options(const Page& page) {
  std::map<std::string, bool> required;
  for (const std::string& text : page.lines.at("SYNOPSIS")) {
    if (text == "\n") break;
    const std::string p = plain(text);
    const size_t dash = p.find('-');
    if (dash == std::string::npos) continue;
    required[p.substr(dash, p.find_first_of(" ]|", dash) - dash)] = p[0] != '[';
  }
  return required;
}

// The words for one use of `o` with `value`: "-x V" and "--name=V" (or "--name V").
std::vector<std::vector<std::string>> forms(const Option& o, const std::string& value) {
  if (o.joiner == 0) return {{o.shortName}, {o.longName}};
  if (o.joiner == '=') return {{o.shortName, value}, {o.longName + "=" + value}};
  return {{o.shortName, value}, {o.longName, value}};
}

// The values to run `o` with: its literal values, or the sample for its placeholder.
std::vector<std::string> values_of(const Option& o, const std::map<std::string, std::vector<std::string>>& samples) {
  if (o.values.size() != 1 || o.values[0].front() != '<') return o.values;
  const auto s = samples.find(o.values[0]);
  if (s == samples.end()) {
    ADD_FAILURE() << o.longName << ": no sample value for " << o.values[0];
    return {};
  }
  return s->second;
}

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

// ---- zuflash ----------------------------------------------------------------------

// A zuflash run in its own instance namespace, home and working folder.
class ManZuflash : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tools_test::test_dir();
    setenv("HOME", dir_.c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
    setenv("TARVEX_INSTANCE_NS", ("man-pages-" + std::to_string(getpid())).c_str(), 1);
  }
  RunResult zuflash(const std::vector<std::string>& args) { return tools_test::run_tool("zuflash", args, dir_); }
  std::filesystem::path dir_;
};

// A command line the parser took whole: it went on to the chip, which is not there.
const char kParsed[] = "Error occurs:Device XML file not find\n";

std::vector<std::string> command_line(const std::string& command) {
  std::vector<std::string> args{command, "NOSUCHCHIP"};
  if (command == "program" || command == "verify") args.push_back("image.bin");
  return args;
}

TEST_F(ManZuflash, EveryDocumentedOptionAndAdapterIsTaken) {
  Page page = read_page("zuflash");
  // Each entry: the adapter's names in bold, then the ports it takes.
  std::vector<std::string> adapters;
  const std::regex boldWord(R"(\{([^}]+)\})");
  for (const Item& item : page.items["ADAPTERS"]) {
    const std::string ports = item.body.substr(0, item.body.find('.'));
    for (std::sregex_iterator m(item.boldTag.begin(), item.boldTag.end(), boldWord), end; m != end; ++m) {
      const std::string name = (*m)[1];
      adapters.push_back(name);
      for (const std::string port : {"SWD", "JTAG"}) {
        const RunResult r = zuflash({"erase", "NOSUCHCHIP", "-a", name, "-p", port});
        if (ports.find(port) != std::string::npos)
          EXPECT_EQ(r.err, kParsed) << "-a " << name << " -p " << port;
        else
          EXPECT_EQ(r.err.rfind("Error occurs:Invalid port\n", 0), 0u) << "-a " << name << " -p " << port << ": " << r.err;
      }
    }
  }
  ASSERT_FALSE(adapters.empty()) << "zuflash(1) lists no adapter";

  // Every adapter the usage text lists is documented.
  const RunResult usage = zuflash({"--help"});
  const size_t from = usage.out.find("Support Adapter:"), to = usage.out.find("Support Devices:");
  ASSERT_NE(from, std::string::npos);
  std::stringstream lines(usage.out.substr(from, to - from));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    if (line.find('\t') == std::string::npos) continue;
    std::stringstream list(line.substr(line.rfind('\t') + 1));
    for (std::string name; std::getline(list, name, ',');)
      EXPECT_NE(std::find(adapters.begin(), adapters.end(), name), adapters.end()) << name << " is not in zuflash(1)";
  }

  const std::map<std::string, std::vector<std::string>> samples = {
      {"<FILE>", {"drv.elf"}}, {"<HZ>", {"500000", "0x7A120"}}, {"<INDEX>", {"4"}}, {"<ADAPTER>", adapters}};
  const std::vector<Option> options = options_of(page);
  ASSERT_FALSE(options.empty());
  for (const Option& o : options) {
    if (o.joiner == 0) {
      for (const auto& form : forms(o, "")) {
        const RunResult r = zuflash(form);
        EXPECT_EQ(r.exit_code, 0) << joined(form);
        EXPECT_EQ(r.err, "") << joined(form);
        EXPECT_NE(r.out, "") << joined(form);
      }
      continue;
    }
    EXPECT_FALSE(o.commands.empty()) << o.longName << " names no command";
    const std::vector<std::string> values = values_of(o, samples);
    // Every value in both forms with the command that takes every option...
    for (const std::string& v : values) {
      for (const auto& form : forms(o, v)) {
        std::vector<std::string> args = command_line("program");
        args.insert(args.end(), form.begin(), form.end());
        EXPECT_EQ(zuflash(args).err, kParsed) << joined(args);
      }
    }
    // ...and every command it names with its first value.
    for (const std::string& command : o.commands) {
      if (values.empty()) break;
      std::vector<std::string> args = command_line(command);
      const auto form = forms(o, values.front()).back();
      args.insert(args.end(), form.begin(), form.end());
      EXPECT_EQ(zuflash(args).err, kParsed) << joined(args);
    }
  }
}

// ---- toolsini and cfgxml ------------------------------------------------------------

// A set-up tool's page checked against the tool: `reset` lays out the scratch
// file, `took` says whether a run did what the options asked.
struct ToolCheck {
  std::string tool;
  std::map<std::string, std::vector<std::string>> samples;
  std::function<void(const std::filesystem::path&)> reset;
  std::function<bool(const std::filesystem::path&, const RunResult&, const std::string& value)> took;
};

void check_tool(const ToolCheck& t) {
  const Page page = read_page(t.tool);
  const std::vector<Option> options = options_of(page);
  const std::map<std::string, bool> synopsis = synopsis_options(page);
  ASSERT_FALSE(options.empty());
  const std::filesystem::path dir = tools_test::test_dir();
  auto run = [&](const std::vector<std::string>& args) { return tools_test::run_tool(t.tool, args, dir); };

  // The synopsis's options, each with its first value.
  std::map<std::string, std::vector<std::string>> base;
  for (const auto& [name, required] : synopsis) {
    const std::string& wanted = name;  // clang before 16 captures no structured binding
    const auto o = std::find_if(options.begin(), options.end(), [&](const Option& x) { return x.shortName == wanted; });
    ASSERT_NE(o, options.end()) << name << " of the synopsis is not under OPTIONS";
    if (required) base[name] = forms(*o, o->joiner ? values_of(*o, t.samples).at(0) : "").front();
  }
  auto with = [&](const std::string& name, const std::vector<std::string>& replacement) {
    std::vector<std::string> args;
    for (const auto& [n, words] : base)
      if (n != name) args.insert(args.end(), words.begin(), words.end());
    args.insert(args.end(), replacement.begin(), replacement.end());
    return args;
  };

  t.reset(dir);
  const RunResult all = run(with("", {}));
  EXPECT_EQ(all.exit_code, 0) << joined(with("", {})) << ": " << all.out;
  EXPECT_TRUE(t.took(dir, all, "")) << joined(with("", {})) << ": " << all.out;
  for (const auto& [name, words] : base) {
    t.reset(dir);
    const RunResult r = run(with(name, {}));
    EXPECT_FALSE(r.exit_code == 0 && t.took(dir, r, "")) << name << " is required, yet " << joined(with(name, {}))
                                                         << " did its work: " << r.out;
  }
  for (const Option& o : options) {
    if (o.joiner == 0) {
      for (const auto& form : forms(o, "")) {
        const RunResult r = run(form);
        EXPECT_EQ(r.exit_code, 0) << joined(form);
        EXPECT_NE(r.out, "") << joined(form);
      }
      continue;
    }
    for (const std::string& v : values_of(o, t.samples)) {
      for (const auto& form : forms(o, v)) {
        t.reset(dir);
        run(with("", {}));  // what the run below may build on (a value to delete)
        const std::vector<std::string> args = with(o.shortName, form);
        const RunResult r = run(args);
        EXPECT_EQ(r.exit_code, 0) << joined(args) << ": " << r.out;
        EXPECT_TRUE(t.took(dir, r, v)) << joined(args) << ": " << r.out;
      }
    }
  }
}

TEST(ManPages, EveryDocumentedToolsiniOptionIsTakenAndTheRequiredOnesAreRequired) {
  ToolCheck t;
  t.tool = "toolsini";
  t.samples = {{"<FILE>", {"TOOLS.INI"}}, {"<VALUE>", {"TDRV_TARVEX(\"Tarvex Cortex\")"}}};
  t.reset = [](const std::filesystem::path& dir) {
    tools_test::write_all(dir / "TOOLS.INI", "[ARMADS]\nCPUDLL1=SARMCM3.DLL(TDRV0)\nTDRV0=Other\n[ARM]\nTDRV0=Other\n");
  };
  t.took = [](const std::filesystem::path&, const RunResult& r, const std::string&) {
    return r.out.ends_with(" add successful.") || r.out.ends_with(" delete successful.") ||
           r.out.rfind("item already exists: ", 0) == 0;
  };
  check_tool(t);
}

TEST(ManPages, EveryDocumentedCfgxmlOptionIsTaken) {
  const std::string before =
      "<GlobalConfig>\n <TOOLKIT_DIR>old</TOOLKIT_DIR>\n <TOOLKIT_CONFIG_DIR>old</TOOLKIT_CONFIG_DIR>\n"
      " <TOOLKIT_FLASH_DIR>old</TOOLKIT_FLASH_DIR>\n</GlobalConfig>\n";
  ToolCheck t;
  t.tool = "cfgxml";
  t.samples = {{"<FILE>", {"global.xml"}}, {"<PATH>", {"/opt/tarvex-folder"}}};
  t.reset = [&](const std::filesystem::path& dir) { tools_test::write_all(dir / "global.xml", before); };
  // The file was written, and holds the folder given.
  t.took = [&](const std::filesystem::path& dir, const RunResult&, const std::string& value) {
    const std::string now = tools_test::read_all(dir / "global.xml");
    return now != before && (value.rfind('/', 0) != 0 || now.find(">" + value + "<") != std::string::npos);
  };
  check_tool(t);

  // Without arguments it prints nothing, as the page says.
  const RunResult bare = tools_test::run_tool("cfgxml", {}, tools_test::test_dir());
  EXPECT_EQ(bare.exit_code, 0);
  EXPECT_EQ(bare.out + bare.err, "");
}

}  // namespace
