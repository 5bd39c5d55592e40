/*
 * Drives InstallFlow and installWorker separately, with no real window and no thread. The flow
 * tests send control ids to command(), and FakeWindow keeps the resulting texts, enabled states
 * and call log; since its startWorker only records, the test itself supplies the worker's side by
 * storing a text in StatusTexts and then calling progress, done or failed. The worker test does
 * the reverse: scripted services stand in for extraction, shortcuts and posting, and the posts are
 * compared in order.
 */
#include "install_flow.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/path.h"
#include "install_dir.h"
#include "platform/platform.h"
#include "tests/support/testutil.h"

namespace vh::installer {
namespace {

// The window as the flow leaves it, and every call in order. Starting a worker only records
// the request; the test plays the worker's messages itself, in the order they would arrive.
class FakeWindow : public FlowWindow {
 public:
  // Starts as the idle window: inputs and buttons enabled, both shortcuts ticked. The loop relies
  // on the control ids running without gaps from 101 to 108, so it also enables the progress bar
  // and status line, whose enabled state View does not report.
  FakeWindow() {
    texts[dirEditId] = "D:\\Games\\VANTERHOLME";
    texts[statusId] = std::string(flowText::ready);
    texts[installButtonId] = std::string(flowText::install);
    texts[cancelButtonId] = std::string(flowText::cancel);
    for (int id = dirEditId; id <= cancelButtonId; ++id) enabled[id] = true;
    checked[desktopCheckId] = checked[startMenuCheckId] = true;
  }

  std::string text(int id) override { return texts[id]; }
  void setText(int id, std::string_view text) override {
    texts[id] = text;
    log.push_back("setText " + std::to_string(id));
  }
  bool isChecked(int id) override { return checked[id]; }
  void enable(int id, bool on) override {
    enabled[id] = on;
    log.push_back("enable " + std::to_string(id) + (on ? " on" : " off"));
  }
  // Left out of log, so the sequences compared below contain no progress entries.
  void setProgress(int position) override { progress = position; }
  std::string browseFolder() override {
    ++browseCalls;
    return browseResult;
  }
  void showError(std::string_view caption, std::string_view text) override {
    boxes.emplace_back(caption, text);
    log.push_back("box");
  }
  void destroy() override { ++destroyCalls; }
  // Returns with the flow still installing; nothing changes that until the test calls done() or
  // failed().
  void startWorker(const InstallRequest& request) override { requests.push_back(request); }
  void startProgram(const std::string& program, const std::string& workingDir) override {
    started.emplace_back(program, workingDir);
  }

  std::map<int, std::string> texts;
  std::map<int, bool> enabled, checked;
  int progress = 0;
  std::vector<std::string> log;
  std::string browseResult;
  int browseCalls = 0, destroyCalls = 0;
  std::vector<std::pair<std::string, std::string>> boxes, started;
  std::vector<InstallRequest> requests;
};

// What a person sees: the enabled states of the four inputs and the two buttons, the texts
// of the status line and the two buttons, and the progress position.
struct View {
  bool inputs, install, cancel;
  std::string status, installText, cancelText;
  int progress;
  bool operator==(const View&) const = default;
};

std::ostream& operator<<(std::ostream& out, const View& v) {
  return out << "inputs=" << v.inputs << " install=" << v.install << " cancel=" << v.cancel << " status=\"" << v.status
             << "\" installText=\"" << v.installText << "\" cancelText=\"" << v.cancelText
             << "\" progress=" << v.progress;
}

// One flag stands for all four inputs, so first each is checked against the folder box; an input
// the flow left behind fails here with its id. Takes a mutable reference because the map's
// operator[] may insert.
View viewOf(FakeWindow& w) {
  const bool inputs = w.enabled[dirEditId];
  for (int id : {browseButtonId, desktopCheckId, startMenuCheckId}) EXPECT_EQ(w.enabled[id], inputs) << id;
  return {inputs,
          w.enabled[installButtonId],
          w.enabled[cancelButtonId],
          w.texts[statusId],
          w.texts[installButtonId],
          w.texts[cancelButtonId],
          w.progress};
}

class InstallFlowTest : public ::testing::Test {
 protected:
  // Plays a worker's report: the text stored, then the message handled.
  void report(int position, std::string_view text) {
    // Same order as the worker's progressFn: flow.progress() shows whatever status() holds, so a
    // text stored afterwards would appear only with the next message.
    texts.storeStatus(text);
    flow.progress(position);
  }
  void fail(std::string message) {
    // failed() copies the formatted text from failure(), so it has to be stored first; the status
    // text in StatusTexts is left as it was.
    texts.storeFailure(Error(std::move(message)));
    flow.failed();
  }

  FakeWindow window;
  StatusTexts texts;
  // Declared last because it keeps references to window and texts, which are thus built before it
  // and destroyed after it.
  InstallFlow flow{window, texts};
};

const std::string kReady(flowText::ready);

TEST_F(InstallFlowTest, EachStateShowsItsTexts) {
  EXPECT_EQ(viewOf(window), (View{true, true, true, kReady, "立即安装", "取消", 0}));

  flow.command(installButtonId);
  ASSERT_EQ(window.requests.size(), 1u);
  EXPECT_EQ(window.requests[0].folder, "D:\\Games\\VANTERHOLME");
  EXPECT_TRUE(window.requests[0].desktop && window.requests[0].startMenu);
  EXPECT_EQ(flow.installDir(), "D:\\Games\\VANTERHOLME");
  // The status line waits for the worker's first report.
  EXPECT_EQ(viewOf(window), (View{false, false, true, kReady, "安装中...", "取消", 0}));
  // Inputs first, in their order, then the install button, then its text.
  EXPECT_EQ(window.log, (std::vector<std::string>{"enable 101 off", "enable 102 off", "enable 103 off",
                                                  "enable 104 off", "enable 107 off", "setText 107"}));

  report(4, "正在释放 VANTERHOLME.exe...");
  EXPECT_EQ(viewOf(window), (View{false, false, true, "正在释放 VANTERHOLME.exe...", "安装中...", "取消", 4}));
  report(95, flowText::shortcutsStep);
  report(100, flowText::finished);
  flow.done();
  EXPECT_FALSE(flow.installing());
  EXPECT_TRUE(flow.installDone());
  EXPECT_EQ(viewOf(window),
            (View{false, true, true, std::string(flowText::finished), "完成并启动游戏 ▶", "关闭", 100}));
  EXPECT_TRUE(window.boxes.empty());
}

TEST_F(InstallFlowTest, ProgressShowsTheLatestStoredText) {
  flow.command(installButtonId);
  // Two reports stored before the window handles the first message: it shows the later one.
  texts.storeStatus("a");
  texts.storeStatus("b");
  flow.progress(10);
  EXPECT_EQ(window.texts[statusId], "b");
  EXPECT_EQ(window.progress, 10);
}

TEST_F(InstallFlowTest, ButtonsDoNothingWhileInstalling) {
  flow.command(installButtonId);
  // Drops the entries the attempt itself made, so an empty log afterwards means the clicks changed
  // no control.
  window.log.clear();
  // Browse, install and cancel are stopped by installing_, while 101 and 999 fall to the default
  // case of command().
  for (int id : {int(browseButtonId), int(installButtonId), int(cancelButtonId), int(dirEditId), 999}) flow.command(id);
  EXPECT_EQ(window.browseCalls, 0);
  EXPECT_EQ(window.requests.size(), 1u);
  EXPECT_EQ(window.destroyCalls, 0);
  EXPECT_TRUE(window.log.empty());
  EXPECT_TRUE(window.enabled[cancelButtonId]);
  EXPECT_EQ(window.texts[cancelButtonId], "取消");
}

TEST_F(InstallFlowTest, FailureThenRetryWithNewChoices) {
  flow.command(installButtonId);
  report(37, "正在释放 VANTERHOLME.exe (40%)");
  fail("mkdir D:\\x: not a directory");
  const std::string failure = "解压失败：mkdir D:\\x: not a directory（若游戏正在运行请先关闭）";
  EXPECT_FALSE(flow.installing());
  EXPECT_FALSE(flow.installDone());
  EXPECT_EQ(viewOf(window), (View{true, true, true, failure, "重试安装", "取消", 37}));
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0], std::make_pair(std::string("安装失败"), failure));
  // The status line is set before the controls come back, and the box comes last.
  EXPECT_EQ(std::vector<std::string>(window.log.end() - 8, window.log.end()),
            (std::vector<std::string>{"setText 106", "enable 101 on", "enable 102 on", "enable 103 on", "enable 104 on",
                                      "enable 107 on", "setText 107", "box"}));

  // Set directly in the fake, as a person's typing would be, without a log entry. A retry reads
  // the box and the ticks afresh, so nothing from requests[0] carries over.
  window.texts[dirEditId] = "E:\\Other";
  window.checked[desktopCheckId] = false;
  flow.command(installButtonId);
  ASSERT_EQ(window.requests.size(), 2u);
  EXPECT_EQ(window.requests[1].folder, "E:\\Other");
  EXPECT_FALSE(window.requests[1].desktop);
  EXPECT_TRUE(window.requests[1].startMenu);
  EXPECT_EQ(flow.installDir(), "E:\\Other");
  // Until the retry's first report the old failure and position stay.
  EXPECT_EQ(viewOf(window), (View{false, false, true, failure, "安装中...", "取消", 37}));
  report(4, "正在释放 VANTERHOLME.exe...");
  EXPECT_EQ(viewOf(window), (View{false, false, true, "正在释放 VANTERHOLME.exe...", "安装中...", "取消", 4}));
}

TEST_F(InstallFlowTest, FolderBoxText) {
  const std::string defaultDir = defaultInstallDir();
  struct Case {
    std::string typed, folder;
    bool written;  // the default is written into the box
  };
  // The first three rows trim to nothing, ideographic, no-break and em spaces included, so the
  // default is used and shown. In the fourth the request gets D:\Games\X while the box keeps its
  // spaces, because only the default is written back.
  const Case cases[] = {
      {"", defaultDir, true},
      {" \t\r\n", defaultDir, true},
      {"\u3000\u00a0 \u2003", defaultDir, true},
      {"  D:\\Games\\X\u3000", "D:\\Games\\X", false},
      {"rel\\x", "rel\\x", false},  // handed on as typed
      {"\u200b", "\u200b", false},  // a zero-width space is not white space
  };
  for (const Case& c : cases) {
    // A fresh flow for each row: after the click this one is installing and would ignore the next
    // row's.
    FakeWindow w;
    StatusTexts t;
    InstallFlow f(w, t);
    w.texts[dirEditId] = c.typed;
    f.command(installButtonId);
    ASSERT_EQ(w.requests.size(), 1u);
    EXPECT_EQ(w.requests[0].folder, c.folder) << c.typed;
    EXPECT_EQ(w.texts[dirEditId], c.written ? c.folder : c.typed) << c.typed;
    // Written before the controls are disabled.
    EXPECT_EQ(w.log.front(), c.written ? "setText 101" : "enable 101 off") << c.typed;
  }
}

TEST_F(InstallFlowTest, BrowseReplacesTheFolderOnlyWhenSomethingIsPicked) {
  // browseResult is still empty here, which the flow takes as nothing picked, so the box must not
  // be overwritten.
  flow.command(browseButtonId);
  EXPECT_EQ(window.browseCalls, 1);
  EXPECT_EQ(window.texts[dirEditId], "D:\\Games\\VANTERHOLME");
  EXPECT_TRUE(window.log.empty());
  window.browseResult = "E:\\Spiele\\VANTERHOLME";
  flow.command(browseButtonId);
  EXPECT_EQ(window.texts[dirEditId], "E:\\Spiele\\VANTERHOLME");
}

TEST_F(InstallFlowTest, CancelClosesExceptWhileInstalling) {
  flow.command(cancelButtonId);
  EXPECT_EQ(window.destroyCalls, 1);
  EXPECT_TRUE(window.started.empty());
}

TEST_F(InstallFlowTest, AfterDoneInputsStayDisabledAndCloseStartsNothing) {
  flow.command(installButtonId);
  flow.done();
  EXPECT_FALSE(window.enabled[dirEditId] || window.enabled[browseButtonId] || window.enabled[desktopCheckId] ||
               window.enabled[startMenuCheckId]);
  // The button's text has changed to close, but its id and its branch in command() are the same as
  // for cancel; only the install button starts a program.
  flow.command(cancelButtonId);
  EXPECT_EQ(window.destroyCalls, 1);
  EXPECT_TRUE(window.started.empty());
  EXPECT_EQ(window.requests.size(), 1u);
}

TEST_F(InstallFlowTest, FinishStartsTheGameElseTheLauncher) {
  test::TempDir dir;
  // The order matters: the first pass creates the game file and removes it at the end, so the
  // second finds the folder without it.
  for (bool gamePresent : {true, false}) {
    FakeWindow w;
    StatusTexts t;
    InstallFlow f(w, t);
    w.texts[dirEditId] = dir.path();
    if (gamePresent) test::writeText(dir / "VANTERHOLME.exe", "MZ");
    f.command(installButtonId);
    f.done();
    // The same button as the first click; installDone_ now sends it to finishAndStart instead of a
    // new attempt.
    f.command(installButtonId);
    const std::string program = gamePresent ? "VANTERHOLME.exe" : "VANTERHOLME_Launcher.exe";
    ASSERT_EQ(w.started.size(), 1u);
    // In the second pass the launcher is expected though nothing created it: gameOrLauncher does
    // not look for it.
    EXPECT_EQ(w.started[0], std::make_pair(joinPath({dir.path(), program}), dir.path()));
    EXPECT_EQ(w.destroyCalls, 1);
    EXPECT_EQ(w.requests.size(), 1u);  // no new attempt
    (void)platform::remove(dir / "VANTERHOLME.exe");
  }
}

// The worker against scripted extractions; each post is recorded with the status text that a
// window handling it would show.
struct Post {
  unsigned message;
  int position;
  std::string status;
  bool operator==(const Post&) const = default;
};

// Message in hexadecimal, the form of the constants, then back to decimal for the position: the
// first post of a case prints as 8001/4/a.
std::ostream& operator<<(std::ostream& out, const Post& p) {
  return out << std::hex << p.message << std::dec << "/" << p.position << "/" << p.status;
}

// installWorker is called directly and returns before the checks, so the services may capture
// locals by reference and the posts come in a fixed order. The texts "a" and "b" and the positions
// 4 and 92 are scripted; 95 and 100 come from the worker.
TEST(InstallWorker, ReportsExtractionShortcutsAndTheOutcome) {
  struct Case {
    std::string name;
    bool desktop, startMenu;
    std::optional<std::string> error;  // the extraction's failure
    std::vector<Post> posts;
    int shortcutCalls;
  };
  const std::string s95(flowText::shortcutsStep), s100(flowText::finished);
  const Case cases[] = {
      {"both shortcuts",
       true,
       true,
       std::nullopt,
       {{wmInstallProgress, 4, "a"},
        {wmInstallProgress, 92, "b"},
        {wmInstallProgress, 95, s95},
        {wmInstallProgress, 100, s100},
        {wmInstallDone, 0, s100}},
       1},
      // No shortcut wanted: the 95 text still appears, and the call still goes out (it
      // creates nothing with both flags false).
      {"no shortcuts",
       false,
       false,
       std::nullopt,
       {{wmInstallProgress, 4, "a"},
        {wmInstallProgress, 92, "b"},
        {wmInstallProgress, 95, s95},
        {wmInstallProgress, 100, s100},
        {wmInstallDone, 0, s100}},
       1},
      {"extraction fails",
       true,
       true,
       "open D:\\x\\VANTERHOLME.exe.installing: Access is denied.",
       {{wmInstallProgress, 4, "a"}, {wmInstallProgress, 92, "b"}, {wmInstallFailed, 0, "b"}},
       0},
  };
  for (const Case& c : cases) {
    StatusTexts texts;
    std::vector<Post> posts;
    std::vector<std::tuple<std::string, bool, bool>> shortcuts;
    WorkerServices services{[&](std::string_view folder, const ProgressFn& progressFn) -> Status {
                              EXPECT_EQ(folder, "D:\\x");
                              progressFn(4, "a");
                              progressFn(92, "b");
                              // Fails only after both reports, so the failed post still shows "b":
                              // storeFailure writes errorText and leaves the status alone.
                              if (c.error) return vh::fail(*c.error);
                              return {};
                            },
                            [&](std::string_view folder, bool desktop, bool startMenu) {
                              shortcuts.emplace_back(std::string(folder), desktop, startMenu);
                            },
                            [&](unsigned message, int position) {
                              // status() takes the lock on this same thread, so the worker must
                              // have released it before posting; a std::mutex cannot be locked
                              // again by its holder.
                              posts.push_back({message, position, texts.status()});
                            }};
    installWorker({"D:\\x", c.desktop, c.startMenu}, texts, services);
    EXPECT_EQ(posts, c.posts) << c.name;
    ASSERT_EQ(shortcuts.size(), static_cast<std::size_t>(c.shortcutCalls)) << c.name;
    if (c.shortcutCalls) {
      EXPECT_EQ(shortcuts[0], std::make_tuple(std::string("D:\\x"), c.desktop, c.startMenu));
    }
    // errorText starts empty and only storeFailure writes it, so after a success failure() returns
    // an empty string.
    EXPECT_EQ(texts.failure(), c.error ? "解压失败：" + *c.error + "（若游戏正在运行请先关闭）" : "") << c.name;
  }
}

}  // namespace
}  // namespace vh::installer
