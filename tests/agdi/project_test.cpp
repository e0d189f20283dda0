// Reading the device from the host's project files, and the installation folder.
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml.h>

#include "agdi/project.h"
#include "agdi/xml_shape.h"
#include "unit_fixture.h"

namespace agdi_test {
namespace {

class ProjectTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    project_reset();
  }
  std::string uvproj(const std::string& targets) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Project><Targets>" + targets + "</Targets></Project>\n";
  }
  static std::string target(const std::string& name, const std::string& device) {
    return "<Target><TargetName>" + name + "</TargetName><TargetOption><TargetCommonOption><Device>" + device +
           "</Device></TargetCommonOption></TargetOption></Target>";
  }
};

TEST_F(ProjectTest, UvprojTakesTheExactTargetAlsoInUtf16) {
  const std::string text = uvproj(target("Target", "DEV_A") + target("Target 1", "LM3S1435"));
  const std::string path = file("p.uvproj", text);
  EXPECT_EQ(project_readUvproj(path.c_str(), "Target 1", &project_get()), 1);
  EXPECT_STREQ(project_get().deviceName, "LM3S1435");

  std::string wide = "\xFF\xFE";
  for (char c : text) {
    wide += c;
    wide += '\0';
  }
  project_reset();
  const std::string wpath = file("w.uvproj", wide);
  EXPECT_EQ(project_readUvproj(wpath.c_str(), "Target", &project_get()), 1);
  EXPECT_STREQ(project_get().deviceName, "DEV_A");

  // A matching target without options, or none at all, keeps the name read before.
  const std::string bare = file("b.uvproj", uvproj("<Target><TargetName>T</TargetName></Target>"));
  EXPECT_EQ(project_readUvproj(bare.c_str(), "T", &project_get()), 0);
  EXPECT_EQ(project_readUvproj(path.c_str(), "Nope", &project_get()), 0);
  EXPECT_STREQ(project_get().deviceName, "DEV_A");
}

// A project that ends in a cut-off UTF-8 character, or holds characters cut
// short, is read within its own bytes (under the sanitizers: no read past them).
TEST_F(ProjectTest, UvprojWithCutCharactersIsReadWithinItsText) {
  const std::string good = uvproj(target("T", "LM3S1435"));
  struct Case {
    const char* what;
    std::string text;
    int result;
  };
  const Case cases[] = {
      {"cut after the root", good + "\xE2\x82", 1},
      {"cut at the very end of the markup", good.substr(0, good.size() - 1) + "\xF0", 1},
      {"cut inside a text", good.substr(0, good.find("LM3S")) + "LM\xE2", 0},
      {"cut inside an attribute value", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Project a=\"\xF0\x9F", 0},
      {"cut inside a comment", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Project><!-- \xC3", 0},
      // A lead byte before markup would step the parser over the markup.
      {"lead byte before an end tag", uvproj(target("T", "LM3S1435\xE2")), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    project_reset();
    const std::string path = file("cut.uvproj", c.text);
    EXPECT_EQ(project_readUvproj(path.c_str(), "T", &project_get()), c.result);
  }
  EXPECT_STREQ(project_get().deviceName, "LM3S1435?");
}

// The parser nests one call per open element, however its tokeniser reads
// the markup: deep nesting, also dressed in stray end tags or character
// references that swallow a '<', ends without a crash and leaves the device
// read before, also on a thread with a small stack as a host's may be; a large
// flat project is read.
TEST_F(ProjectTest, UvprojDeepNestingEndsWithoutCrash) {
  auto nested = [](const std::string& open, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += open;
    return s;
  };
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  struct Case {
    const char* what;
    std::string text;
    int result;
  };
  const Case cases[] = {
      {"100,000 plain elements", decl + nested("<a>", 100000), 0},
      {"a stray end tag first", "</<a?>" + nested("<a>", 100000), 0},
      {"character references swallowing a '<'", "<A>" + nested("&#<#;<a>", 60000), 0},
      {"end tags inside attribute values", decl + nested("<a x=\"</a>\" y='/>'>", 50000), 0},
      {"a stray end tag first, within the bound", "</<a?>" + nested("<a>", 8000), 0},
      {"references swallowing a '<', within the bound", "<A>" + nested("&#<#;<a>", 4000), 0},
      {"end tags inside comments and CDATA", decl + nested("<a><!-- </a> --><![CDATA[</a>]]>", 8000), 0},
      {"more openings than the reader parses", decl + nested("<a/>", PROJECT_UVPROJ_OPENINGS_MAX), 0},
      {"65,535 plain elements, within the openings the reader takes", decl + nested("<a>", 65535), 0},
      // Many elements, none of them deep: a large project is no deep one.
      {"closed elements in a row", uvproj(nested("<a></a><b x='1'/>", 20000) + target("T", "LM3S1435")), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = file("deep.uvproj", c.text);
    // 256 KB of stack: a few thousand of the parser's levels would overflow it.
    int result = -1;
    std::string device;
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    struct Job {
      std::string path;
      int* result;
      std::string* device;
    } job{path, &result, &device};
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr,
                             [](void* arg) -> void* {
                               auto* j = static_cast<Job*>(arg);
                               project_info record{};
                               std::snprintf(record.deviceName, sizeof record.deviceName, "EARLIER");
                               *j->result = project_readUvproj(j->path.c_str(), "T", &record);
                               *j->device = record.deviceName;
                               return nullptr;
                             },
                             &job),
              0);
    pthread_attr_destroy(&attr);
    pthread_join(t, nullptr);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(device, c.result ? "LM3S1435" : "EARLIER");
  }
}

// The parser's time grows with the depth times the elements and with the
// square of one element's attributes: a project that nests deeper, or gives
// one element more attributes, than any real one is not read, however well
// formed; one at the reader's bounds is.
TEST_F(ProjectTest, UvprojBeyondTheReadersBoundsIsRefused) {
  auto groups = [](size_t levels) {
    std::string open, close;
    for (size_t i = 0; i < levels; ++i) {
      open += "<Group>";
      close += "</Group>";
    }
    return open + close;
  };
  auto attributes = [](size_t n) {
    std::string tag = "<Files";
    for (size_t i = 0; i < n; ++i) tag += " a" + std::to_string(i) + "=''";
    return tag + "/>";
  };
  // Project and Targets hold the target; Group levels and Files follow it.
  const size_t levels = PROJECT_UVPROJ_DEPTH_MAX - 2;
  struct Case {
    const char* what;
    std::string text;
    int result;
  };
  const Case cases[] = {
      {"as deep as the reader reads", uvproj(target("T", "LM3S1435") + groups(levels)), 1},
      {"a level deeper", uvproj(target("T", "LM3S6432") + groups(levels + 1)), 0},
      {"as many attributes as the reader reads",
       uvproj(target("T", "LM3S1435") + attributes(PROJECT_UVPROJ_ATTRIBUTES_MAX)), 1},
      {"one attribute more", uvproj(target("T", "LM3S6432") + attributes(PROJECT_UVPROJ_ATTRIBUTES_MAX + 1)), 0},
      {"196 KB of attributes on one element", uvproj(target("T", "LM3S6432") + attributes(21000)), 0},
      {"more bytes than the reader reads",
       uvproj(target("T", "LM3S6432") + "<Text>" + std::string(PROJECT_UVPROJ_BYTES_MAX, 'x') + "</Text>"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    project_reset();
    std::snprintf(project_get().deviceName, PROJECT_DEVICE_SIZE, "EARLIER");
    EXPECT_EQ(project_readUvproj(file("bounds.uvproj", c.text).c_str(), "T", &project_get()), c.result);
    EXPECT_STREQ(project_get().deviceName, c.result ? "LM3S1435" : "EARLIER");
  }
  EXPECT_EQ(project_uvprojNestingBound(cases[0].text), PROJECT_UVPROJ_DEPTH_MAX);
}

// The reader's figures are those of the document the parser builds, also
// where its tokeniser takes markup apart in its own way or stops with an error.
TEST_F(ProjectTest, ShapeIsTheDocumentTheParserBuilds) {
  auto built = [](const std::string& text) {
    TiXmlDocument doc;
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    size_t deepest = 0, most = 0;
    std::vector<std::pair<const TiXmlNode*, size_t>> todo{{&doc, 0}};
    while (!todo.empty()) {
      const auto [node, depth] = todo.back();
      todo.pop_back();
      for (const TiXmlNode* c = node->FirstChild(); c != nullptr; c = c->NextSibling()) {
        const TiXmlElement* e = c->ToElement();
        if (e == nullptr) continue;
        size_t n = 0;
        for (const TiXmlAttribute* a = e->FirstAttribute(); a != nullptr; a = a->Next()) ++n;
        deepest = std::max(deepest, depth + 1);
        most = std::max(most, n);
        todo.emplace_back(c, depth + 1);
      }
    }
    return std::make_pair(deepest, most);
  };
  const char* texts[] = {
      "<a><b><c/></b><d x='1'><e></e></d></a>",
      "<a><b></a>",                                   // a wrong end tag ends the parse
      "<a>&#<#;<b>&#x<c;<d></d></b></a>",            // references reach to the next ';'
      "<a>&#12x;<b><c/></b></a>",                     // a reference the parser refuses
      "<a x=\"</a>\" y='/>'><b/></a>",                 // markup inside attribute values
      "<a x='&#<;'><b/></a>",                         // a refused reference inside a value
      "<a x=1><b y=2/><c z=\"3\"w='4'></c></a>",       // values without quotes, no blank between
      "<a x=1'><b><c/></b></a>",                      // a quote inside a value without quotes
      "<a><!-- <b><c> --><![CDATA[<d><e>]]><f/></a>",  // comments and CDATA hold no elements
      "<a><!-- &#<;<b><c> --><d/></a>",               // no references inside a comment
      "<?xml version='>' ?><a><b/></a>",              // a declaration's value holding '>'
      "<a><?xml x <b> ?><c/></a>",                    // a declaration inside an element
      "<a><?pi <b> ?><c><!DOCTYPE <d>><e/></c></a>",  // unknown markup ends at the first '>'
      "</x><a><b/></a><c><d><e/></d></c>",             // an end tag at the top, two roots
      "<a>text<b>more</b> tail<c/></a> tail",         // text, and text after the root
      "<\xEF\xBB\xBF_a>\xEF\xBB\xBF<b/></_a>",           // byte-order marks count as blank
      "<a b='1' c='2' b='3'><d/></a>",                // a repeated attribute ends the parse
      "<a b='1' c='2'><d e='3' f='4' g='5'/></a>",
      "<a><b",                                        // cut inside a tag
      "<a x='1",                                      // cut inside a value
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const xml_shape shape = xml_parseShape(text);
    EXPECT_EQ(std::make_pair(shape.depth, shape.attributes), built(text));
  }
}

TEST_F(ProjectTest, Uv2ReadsEachTargetsOwnBlock) {
  // The list at the top names every target; each block line names its own.
  const std::string path = file("p.Uv2",
                                "### uVision2 Project, (C) Keil Software\r\n\r\n"
                                "Target (My Target 2), 0x0004 // Tools: 'ARM-ADS'\r\n"
                                "Target (Target 2), 0x0004 // Tools: 'ARM-ADS'\r\n"
                                "Target (Bare), 0x0004 // Tools: 'ARM-ADS'\r\n\r\n"
                                "Group (Source Group 1)\r\n\r\n"
                                "Options 1,0,0  // Target 'My Target 2'\r\n Device (LONGDEVICE123)\r\n Vendor (TI)\r\nEndOpt\r\n\r\n"
                                "Options 1,1,0  // Group 'Source Group 1'\r\nEndOpt\r\n\r\n"
                                "Options 2,0,0  // Target 'Target 2'\r\n Device (DEV)\r\nEndOpt\r\n\r\n"
                                "Options 3,0,0  // Target 'Bare'\r\n OutName (bare)\r\nEndOpt\r\n"
                                "Options 4,0,0  // Target 'Other'\r\n Device (NOT_BARE)\r\nEndOpt\r\n");
  struct kase {
    const char* target;
    const char* device;
  };
  // A target whose block names no device keeps the name read before.
  for (const kase k : {kase{"Target 2", "DEV"}, kase{"My Target 2", "LONGDEVICE123"}, kase{"Target 2", "DEV"},
                       kase{"Bare", "DEV"}}) {
    project_readUv2(path.c_str(), k.target, &project_get());
    EXPECT_STREQ(project_get().deviceName, k.device) << k.target;
  }
}

TEST_F(ProjectTest, Uv2WithoutBlockLinesScansFromTheFirstOccurrence) {
  const std::string path = file("p.Uv2", "Target (My Target 2), 0x0004\nTarget (Target 2), 0x0004\n"
                                         "My Target 2:\n Device (LONGDEVICE123)\nTarget 2:\n Device (DEV)\n");
  project_readUv2(path.c_str(), "Target 2", &project_get());
  // "Target 2" first stands inside "My Target 2": the scan starts there.
  EXPECT_STREQ(project_get().deviceName, "LONGDEVICE123");
  const std::string shorter = file("s.Uv2", "Target (X)\n Device (AB)\n");
  project_readUv2(shorter.c_str(), "X", &project_get());
  EXPECT_STREQ(project_get().deviceName, "AB");
  const std::string none = file("n.Uv2", "Target (X)\n");
  project_readUv2(none.c_str(), "X", &project_get());
  EXPECT_STREQ(project_get().deviceName, "AB");
}

TEST_F(ProjectTest, DependencyFileNamesProjectAndTarget) {
  file("proj/Blinky.dep", "Dependencies for Project 'Blinky', Target 'Target 1': (DO NOT MODIFY !)\nmore\n");
  std::string project, target;
  EXPECT_EQ(project_depNames((dir_ + "/proj/Blinky.uvproj").c_str(), project, target), 1);
  EXPECT_EQ(project, "Blinky");
  EXPECT_EQ(target, "Target 1");
  file("proj/Bad.dep", "no quotes here: 'one'\n");
  EXPECT_EQ(project_depNames((dir_ + "/proj/Bad.uvproj").c_str(), project, target), 0);
  EXPECT_EQ(project_depNames((dir_ + "/proj/Missing.uvproj").c_str(), project, target), 0);
}

TEST_F(ProjectTest, KeilRootAndTargetNames) {
  struct kase {
    const char* path;
    const char* root;
  };
  for (const kase k : {kase{"C:\\Keil\\ARM\\BIN\\tarvex-agdi.dll", "C:\\Keil\\"},
                       kase{"/opt/keil/ARM/BIN/tarvex-agdi.so", "/opt/keil/"}, kase{"/opt/keil/arm/bin/x.so", ""}}) {
    project_setKeilRoot(k.path);
    EXPECT_STREQ(project_keilRoot(), k.root) << k.path;
  }
  std::string t;
  for (const auto& [path, name] : {std::pair<const char*, const char*>{"C:\\p\\Target 1.axf.htm", "Target 1"},
                                   {"/p/Blinky", "Blinky"}, {"plain.x", "plain"}}) {
    EXPECT_EQ(project_targetFromPath(path, t), 1);
    EXPECT_EQ(t, name);
  }
  EXPECT_EQ(project_targetFromPath(nullptr, t), 0);
}

}  // namespace
}  // namespace agdi_test
