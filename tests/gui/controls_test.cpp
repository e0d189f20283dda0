// The custom controls: text progress bar, tab sheet, colour static, check list.
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QTabBar>
#include <QTest>

#include "gui_fixture.h"
#include "zuflash/gui/check_list_ctrl.h"
#include "zuflash/gui/color_static.h"
#include "zuflash/gui/tab_sheet.h"
#include "zuflash/gui/text_progress_ctrl.h"

namespace {

using Controls = GuiTest;

struct progress_case {
  const char* what;
  uint32_t msg;
  uintptr_t wParam;
  intptr_t lParam;
  intptr_t result;
  int pos;
};

// Every case starts from range 0..200, position 195, step 10.
TEST_F(Controls, ProgressMessagesClampWrapAndAnswerTheOldValue) {
  const progress_case cases[] = {
      {"position above the range", PBM_SETPOS, 300, 0, 195, 200},
      {"negative position", PBM_SETPOS, static_cast<uintptr_t>(-5), 0, 195, 0},
      {"delta", PBM_DELTAPOS, static_cast<uintptr_t>(-20), 0, 195, 175},
      {"step past the top wraps to the bottom", PBM_STEPIT, 0, 0, 195, 5},
      {"range answers old upper << 16 | old lower", PBM_SETRANGE, 0, (300 << 16) | 10, 200 << 16, 195},
      {"range32 answers the same", PBM_SETRANGE32, 7, 70000, 200 << 16, 195},
      {"get position", PBM_GETPOS, 0, 0, 195, 195},
      {"get upper", PBM_GETRANGE, 0, 0, 200, 195},
      {"get lower", PBM_GETRANGE, 1, 0, 0, 195},
      {"step size answers the old one", PBM_SETSTEP, 3, 0, 10, 195},
      {"show text answers the old value", PBM_SETSHOWTEXT, 0, 0, 1, 195},
      {"alignment answers the old value", PBM_SETTEXTALIGN, 2, 0, 1, 195},
  };
  for (const progress_case& c : cases) {
    CTextProgressCtrl bar;
    bar.send(PBM_SETRANGE32, 0, 200);
    bar.send(PBM_SETPOS, 195);
    EXPECT_EQ(bar.send(c.msg, c.wParam, c.lParam), c.result) << c.what;
    EXPECT_EQ(bar.pos(), c.pos) << c.what;
  }

  CTextProgressCtrl bar;
  bar.send(PBM_SETRANGE32, 0, 200);
  bar.send(PBM_SETPOS, 10);
  bar.send(PBM_SETSTEP, static_cast<uintptr_t>(-20));
  bar.send(PBM_STEPIT);
  EXPECT_EQ(bar.pos(), 190) << "a step below the bottom wraps to the top";
  PBRANGE range{};
  bar.send(PBM_GETRANGE, 1, reinterpret_cast<intptr_t>(&range));
  EXPECT_EQ(range.iLow, 0);
  EXPECT_EQ(range.iHigh, 200);
}

TEST_F(Controls, ProgressColoursResolveTheDefaultToTheSystemColours) {
  CTextProgressCtrl bar;
  const QPalette& pal = bar.palette();
  EXPECT_EQ(bar.send(PBM_GETBARCOLOR), static_cast<intptr_t>(qcolor_to_colorref(pal.color(QPalette::Highlight))));
  EXPECT_EQ(bar.send(PBM_GETBKCOLOR), static_cast<intptr_t>(qcolor_to_colorref(pal.color(QPalette::Button))));
  EXPECT_EQ(bar.send(PBM_GETTEXTCOLOR), static_cast<intptr_t>(qcolor_to_colorref(pal.color(QPalette::WindowText))));
  EXPECT_EQ(bar.send(PBM_GETTEXTBKCOLOR), static_cast<intptr_t>(qcolor_to_colorref(pal.color(QPalette::Base))));
  EXPECT_EQ(bar.send(PBM_SETBARCOLOR, 0, 0x0000FF), static_cast<intptr_t>(CLR_DEFAULT));
  EXPECT_EQ(bar.send(PBM_GETBARCOLOR), 0x0000FF);
  EXPECT_EQ(bar.send(PBM_SETTEXTCOLOR, 0, 0x00FF00), static_cast<intptr_t>(CLR_DEFAULT));
  EXPECT_EQ(bar.send(PBM_SETTEXTCOLOR, 0, 0x000000), 0x00FF00);
}

TEST_F(Controls, MarqueeBouncesBetweenLowerAndTheWidenedUpper) {
  CTextProgressCtrl a, b;
  EXPECT_EQ(a.send(PBM_SETMARQUEE, 1, 1000), 1);
  EXPECT_FALSE(a.showText());
  EXPECT_TRUE(a.style() & PBS_MARQUEE);
  EXPECT_EQ(a.effectiveUpper(), 120);
  b.send(PBM_SETMARQUEE, 1, 1000);

  std::vector<int> seen;
  for (int tick = 0; tick < 240; ++tick) {
    a.onTimer();
    seen.push_back(a.pos());
  }
  EXPECT_EQ(seen[119], 120);
  EXPECT_EQ(seen[120], 119);
  EXPECT_EQ(seen[239], 0);
  for (size_t i = 1; i < seen.size(); ++i) ASSERT_EQ(std::abs(seen[i] - seen[i - 1]), 1) << i;
  b.onTimer();
  EXPECT_EQ(b.pos(), 1) << "each bar keeps its own direction";

  a.send(PBM_SETMARQUEE, 0, 0);
  EXPECT_FALSE(a.style() & PBS_MARQUEE);
  EXPECT_EQ(a.send(PBM_SETPOS, 150), 0);
  EXPECT_EQ(a.pos(), 100) << "without the marquee the upper bound is the range's";
}

// Columns of `img` in [x0, x1) holding a pixel of `colour` (or close to it: text
// edges are smoothed).
bool has_colour(const QImage& img, int x0, int x1, const QColor& colour) {
  for (int x = x0; x < x1; ++x)
    for (int y = 0; y < img.height(); ++y) {
      const QColor c = img.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
              std::abs(c.blue() - colour.blue()) < 60)
        return true;
    }
  return false;
}

TEST_F(Controls, ProgressPaintsBarEmptyPartAndTextInTwoColours) {
  CTextProgressCtrl bar;
  bar.resize(200, 24);
  bar.send(PBM_SETRANGE32, 0, 200);
  bar.send(PBM_SETPOS, 50);
  EXPECT_EQ(bar.shownText(), "25%");
  bar.send(PBM_SETPOS, 100);
  EXPECT_EQ(bar.shownText(), "50%");

  const QPalette& pal = bar.palette();
  const QImage img = bar.grab().toImage();
  EXPECT_EQ(img.pixelColor(10, 12), pal.color(QPalette::Highlight));
  EXPECT_EQ(img.pixelColor(190, 12), pal.color(QPalette::Button));
  // "50%" straddles the bar's end: window colour over the bar, window text over the rest.
  EXPECT_TRUE(has_colour(img, 60, 100, pal.color(QPalette::Base)));
  EXPECT_FALSE(has_colour(img, 60, 100, pal.color(QPalette::WindowText)));
  EXPECT_TRUE(has_colour(img, 100, 140, pal.color(QPalette::WindowText)));
  screenshot(&bar, "text_progress_50");

  bar.send(PBM_SETBARCOLOR, 0, 0x0000FF);
  EXPECT_EQ(bar.grab().toImage().pixelColor(10, 12), QColor(255, 0, 0)) << "COLORREF 0x0000FF is red";

  bar.send(PBM_SETRANGE32, 5, 5);
  bar.grab();  // an empty range paints nothing, and does not divide by zero
}

TEST_F(Controls, TabSheetHoldsSixteenPagesAndShowsTheClickedOne) {
  CTabSheet sheet;
  std::vector<QWidget*> pages;
  for (int i = 0; i < 17; ++i) {
    pages.push_back(new QLabel(QString("page %1").arg(i)));
    sheet.addPage(pages.back(), 200 + i, QString("P%1").arg(i));
  }
  sheet.showPages();
  EXPECT_EQ(sheet.pageCount(), 16);
  EXPECT_EQ(sheet.count(), 16);
  delete pages[16];  // never taken by the sheet
  sheet.resize(600, 200);
  sheet.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  EXPECT_TRUE(pages[0]->isVisible());

  QTabBar* bar = sheet.tabBar();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
  EXPECT_EQ(sheet.shownPage(), 1);
  EXPECT_FALSE(pages[0]->isVisible());
  EXPECT_TRUE(pages[1]->isVisible());
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
  EXPECT_EQ(sheet.shownPage(), 1);
  EXPECT_TRUE(pages[1]->isVisible());
}

TEST_F(Controls, ColorStaticShowsRedTextOnButtonFace) {
  CColorStatic label;
  label.setText("XXXXXXXX");
  label.resize(120, 30);
  const QColor face = label.palette().color(QPalette::Button);
  label.textColour = 0x0000FF;
  label.redraw();
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(255, 0, 0));
  const QImage img = label.grab().toImage();
  EXPECT_EQ(img.pixelColor(110, 2), face);
  EXPECT_TRUE(has_colour(img, 0, 110, QColor(255, 0, 0)));
}

class CheckList : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    list.setColumnCount(2);
    list.setHeaderLabels({"Sector", "Size"});
    list.init();
    list.onAllRowsSet = [this](bool) { ++allSet; };
    QObject::connect(&list, &QTreeWidget::itemChanged, [this] { ++itemChanges; });
    list.resize(300, 200);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  }
  void clickHeader(int section) {
    QHeaderView* h = list.header();
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                      QPoint(h->sectionViewportPosition(section) + h->sectionSize(section) / 2, h->height() / 2));
  }
  CCheckListCtrl list;
  int allSet = 0;
  int itemChanges = 0;
};

TEST_F(CheckList, HeaderBoxFollowsTheRows) {
  for (int i = 0; i < 5; ++i) list.addRow({QString::number(i), "0x400"}, true);
  list.syncHeader();
  EXPECT_EQ(list.headCtrl()->image(), CHECK_STATE_CHECKED);
  list.setRowState(2, CHECK_STATE_UNCHECKED);
  list.syncHeader();
  EXPECT_EQ(list.headCtrl()->image(), CHECK_STATE_UNCHECKED);
  list.setRowState(2, CHECK_STATE_CHECKED);
  list.syncHeader();
  EXPECT_EQ(list.headCtrl()->image(), CHECK_STATE_CHECKED);
}

TEST_F(CheckList, ClickOnTheFirstHeaderSetsEveryRowOnce) {
  for (int i = 0; i < 5; ++i) list.addRow({QString::number(i), "0x400"}, i % 2 == 0);
  list.syncHeader();
  itemChanges = 0;
  clickHeader(0);
  EXPECT_EQ(list.headCtrl()->image(), CHECK_STATE_CHECKED);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list.rowState(i), CHECK_STATE_CHECKED) << i;
  clickHeader(0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list.rowState(i), CHECK_STATE_UNCHECKED) << i;
  EXPECT_EQ(allSet, 2) << "one owner call per click";
  EXPECT_EQ(itemChanges, 0) << "no per-row notifications";

  clickHeader(1);
  EXPECT_EQ(list.headCtrl()->image(), CHECK_STATE_UNCHECKED);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list.rowState(i), CHECK_STATE_UNCHECKED) << i;
  EXPECT_EQ(allSet, 2);
}

TEST_F(CheckList, EmptyListFlipsOnlyTheBoxAndInitOnce) {
  CCheckHeadCtrl* head = list.headCtrl();
  EXPECT_EQ(list.init(), 1);
  EXPECT_EQ(list.headCtrl(), head);
  clickHeader(0);
  EXPECT_EQ(head->image(), CHECK_STATE_CHECKED);
  EXPECT_EQ(allSet, 1) << "a second init connects nothing twice";
  EXPECT_EQ(list.topLevelItemCount(), 0);
}

}  // namespace
