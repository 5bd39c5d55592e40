// Drives the installer window from a second process, as a person would, for the end-to-end
// tests: it finds the window by its class, reads what the window shows, types into the folder
// box and presses buttons. It reads one command per line on standard input and answers each
// with one line of JSON on standard output (UTF-8 both ways):
//
//   find MS                wait up to MS ms for the window and its controls
//   read                   title, outer and client rectangles, and every control: class,
//                          text, style, position in client coordinates, id, enabled, visible,
//                          check state (buttons) and position (progress bar)
//   settext ID TEXT        WM_SETTEXT on the control (TEXT is the rest of the line)
//   click ID               a posted BM_CLICK, refused unless the control is enabled and
//                          visible (under Wine BM_CLICK also fires on a disabled button)
//   press ID               the same click sent: answers once the window has handled it, so
//                          that what the click did not change can be read at once (only for
//                          a button whose handling opens no window of its own)
//   command ID CODE        a posted WM_COMMAND to the window with that id and notification
//   close                  the close box (a posted WM_SYSCOMMAND SC_CLOSE)
//   dialog MS              wait up to MS ms for a #32770 window owned by the window; read it
//   dialogclick ID         click a button of that dialog (same rules as click)
//   box MS CAPTION         wait up to MS ms for a visible message box of that caption, of any
//                          program and owner; read it, and answer it with dialogclick
//   dialogroot             select the first item of that dialog's folder tree, once it has
//                          one (up to 30 s)
//   waittext ID MS TEXT    wait up to MS ms until the control shows TEXT
//   waitpos POS MS         wait up to MS ms until the progress bar is at POS or beyond
//   clicktime ID POS MS [EVERY]
//                          click, then wait for position POS, looking every EVERY ms (2);
//                          reports the time in between
//   gone MS                wait up to MS ms until the window is destroyed
//
// Every wait probes the window thread with SendMessageTimeout round trips (a progress-bar
// query) and reports the longest one, the time the window thread spent in one message.
// Every answer carries "ok"; a failure carries "error" too.

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

HWND mainWindow = nullptr;
HWND dialogWindow = nullptr;

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

double nowMs() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// WM_GETTEXT: GetWindowTextW cannot read another process's edit box.
std::string windowText(HWND window) {
  wchar_t buffer[4096] = {};
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer), SMTO_NORMAL, 5000, &length)) {
    return {};
  }
  return utf8(std::wstring(buffer, length));
}

std::string className(HWND window) {
  wchar_t buffer[256] = {};
  int n = GetClassNameW(window, buffer, 256);
  return utf8(std::wstring(buffer, static_cast<std::size_t>(n)));
}

std::string rectJson(const RECT& r) {
  char out[96];
  std::snprintf(out, sizeof out, "[%ld,%ld,%ld,%ld]", r.left, r.top, r.right, r.bottom);
  return out;
}

std::vector<HWND> children(HWND parent) {
  std::vector<HWND> found;
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM list) {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

std::string controlJson(HWND parent, HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  const std::string cls = className(control);
  std::string json = "{\"class\":" + quote(cls) + ",\"text\":" + quote(windowText(control));
  char numbers[320];
  std::snprintf(numbers, sizeof numbers,
                ",\"style\":%lu,\"x\":%ld,\"y\":%ld,\"w\":%ld,\"h\":%ld,\"id\":%d,\"enabled\":%s,\"visible\":%s",
                static_cast<unsigned long>(GetWindowLongPtrW(control, GWL_STYLE) & 0xFFFFFFFF), r.left, r.top,
                r.right - r.left, r.bottom - r.top, GetDlgCtrlID(control), IsWindowEnabled(control) ? "true" : "false",
                IsWindowVisible(control) ? "true" : "false");
  json += numbers;
  if (lstrcmpiW(wide(cls).c_str(), L"Button") == 0) {
    json += ",\"check\":" + std::to_string(SendMessageW(control, BM_GETCHECK, 0, 0));
  }
  if (cls == "msctls_progress32") json += ",\"pos\":" + std::to_string(SendMessageW(control, PBM_GETPOS, 0, 0));
  return json + "}";
}

std::string windowJson(HWND window) {
  RECT outer, client;
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
  std::string json = "\"title\":" + quote(windowText(window)) + ",\"class\":" + quote(className(window)) +
                     ",\"style\":" + std::to_string(GetWindowLongPtrW(window, GWL_STYLE) & 0xFFFFFFFF) +
                     ",\"window\":" + rectJson(outer) + ",\"client\":" + rectJson(client) + ",\"controls\":[";
  bool first = true;
  for (HWND child : children(window)) {
    if (GetParent(child) != window) continue;  // the dialog's tree view has children of its own
    json += (first ? "" : ",") + controlJson(window, child);
    first = false;
  }
  return json + "]";
}

HWND findControl(HWND parent, int id) {
  for (HWND child : children(parent)) {
    if (GetDlgCtrlID(child) == id) return child;
  }
  return nullptr;
}

std::string error(const std::string& what) { return "{\"ok\":false,\"error\":" + quote(what) + "}"; }

std::string click(HWND parent, int id, bool sent = false) {
  HWND control = parent ? findControl(parent, id) : nullptr;
  if (!control) return error("no control " + std::to_string(id));
  if (!IsWindowEnabled(control) || !IsWindowVisible(control)) return error("not clickable");
  if (!sent) {
    PostMessageW(control, BM_CLICK, 0, 0);
  } else if (DWORD_PTR result = 0; !SendMessageTimeoutW(control, BM_CLICK, 0, 0, SMTO_NORMAL, 30000, &result)) {
    return error("the click was not handled within 30 s");
  }
  return "{\"ok\":true}";
}

// Waits until `done` holds, probing the window thread between looks. The answer carries the
// wait's length, the longest round trip and the number of probes.
template <class Done>
std::string waitFor(int timeoutMs, Done done, double start = nowMs(), int intervalMs = 2) {
  double longest = 0;
  int probes = 0;
  for (;;) {
    if (done()) break;
    if (!IsWindow(mainWindow)) return error("window gone");
    if (nowMs() - start > timeoutMs) return error("timeout");
    HWND progress = findControl(mainWindow, 105);
    DWORD_PTR result = 0;
    const double before = nowMs();
    if (progress && SendMessageTimeoutW(progress, PBM_GETPOS, 0, 0, SMTO_NORMAL, 10000, &result)) {
      longest = std::max(longest, nowMs() - before);
      ++probes;
    }
    Sleep(intervalMs);
  }
  char out[160];
  std::snprintf(out, sizeof out, "{\"ok\":true,\"elapsed_ms\":%.1f,\"max_ms\":%.2f,\"probes\":%d}", nowMs() - start,
                longest, probes);
  return out;
}

int progressPosition() {
  HWND progress = findControl(mainWindow, 105);
  DWORD_PTR result = 0;
  if (!progress || !SendMessageTimeoutW(progress, PBM_GETPOS, 0, 0, SMTO_NORMAL, 10000, &result)) return -1;
  return static_cast<int>(result);
}

HWND ownedDialog() {
  struct Search {
    HWND owner;
    HWND found;
  } search{mainWindow, nullptr};
  EnumWindows(
      [](HWND window, LPARAM data) {
        auto* s = reinterpret_cast<Search*>(data);
        if (GetWindow(window, GW_OWNER) == s->owner && IsWindowVisible(window) && className(window) == "#32770") {
          s->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::string run(const std::string& line) {
  const std::size_t space = line.find(' ');
  const std::string verb = line.substr(0, space);
  const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
  auto nextWord = [](std::string& text) {
    const std::size_t gap = text.find(' ');
    std::string word = text.substr(0, gap);
    text = gap == std::string::npos ? std::string() : text.substr(gap + 1);
    return word;
  };
  std::string args = rest;

  if (verb == "find") {
    const int timeout = std::atoi(nextWord(args).c_str());
    const double start = nowMs();
    // The window exists before its controls; the install button is made last.
    while (!(mainWindow = FindWindowW(L"VANTERHOLMEInstallerWnd", nullptr)) || !findControl(mainWindow, 107)) {
      if (nowMs() - start > timeout) return error("timeout");
      Sleep(20);
    }
    return "{\"ok\":true}";
  }
  if (verb == "box") {
    // A message box of another program (the launcher's uninstall), owned by no window of ours:
    // found by its caption, and then answered with dialogclick as the dialog is.
    const int timeout = std::atoi(nextWord(args).c_str());
    const std::wstring caption = wide(args);
    const double start = nowMs();
    while (!(dialogWindow = FindWindowW(L"#32770", caption.c_str())) || !IsWindowVisible(dialogWindow)) {
      if (nowMs() - start > timeout) return error("timeout");
      Sleep(20);
    }
    return "{\"ok\":true," + windowJson(dialogWindow) + "}";
  }
  // A dialog found by "dialog" or "box": a box of another program needs no window of ours.
  if (verb == "dialogclick") return click(dialogWindow, std::atoi(args.c_str()));
  if (!mainWindow) return error("no window: find it first");
  if (verb == "read") {
    if (!IsWindow(mainWindow)) return error("window gone");
    return "{\"ok\":true," + windowJson(mainWindow) + "}";
  }
  if (verb == "settext") {
    const int id = std::atoi(nextWord(args).c_str());
    HWND control = findControl(mainWindow, id);
    if (!control) return error("no control");
    const std::wstring text = wide(args);
    SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    return "{\"ok\":true}";
  }
  if (verb == "click") return click(mainWindow, std::atoi(args.c_str()));
  if (verb == "press") return click(mainWindow, std::atoi(args.c_str()), true);
  if (verb == "command") {
    const int id = std::atoi(nextWord(args).c_str());
    const int code = std::atoi(nextWord(args).c_str());
    PostMessageW(mainWindow, WM_COMMAND, MAKEWPARAM(id, code), 0);
    return "{\"ok\":true}";
  }
  if (verb == "close") {
    PostMessageW(mainWindow, WM_SYSCOMMAND, SC_CLOSE, 0);
    return "{\"ok\":true}";
  }
  if (verb == "dialog") {
    const int timeout = std::atoi(args.c_str());
    const double start = nowMs();
    while (!(dialogWindow = ownedDialog())) {
      if (nowMs() - start > timeout) return error("timeout");
      Sleep(20);
    }
    return "{\"ok\":true," + windowJson(dialogWindow) + "}";
  }
  if (verb == "dialogroot") {
    // The dialog fills its tree after it is shown: looked for until it has a first item.
    const double start = nowMs();
    for (;;) {
      for (HWND child : dialogWindow ? children(dialogWindow) : std::vector<HWND>()) {
        if (className(child) != "SysTreeView32") continue;
        // Item handles are plain values, so they can be passed between processes.
        const LRESULT root = SendMessageW(child, TVM_GETNEXTITEM, TVGN_ROOT, 0);
        if (root && SendMessageW(child, TVM_SELECTITEM, TVGN_CARET, root)) return "{\"ok\":true}";
      }
      if (nowMs() - start > 30000) return error("no folder tree with an item to select");
      Sleep(20);
    }
  }
  if (verb == "waittext") {
    const int id = std::atoi(nextWord(args).c_str());
    const int timeout = std::atoi(nextWord(args).c_str());
    HWND control = findControl(mainWindow, id);
    if (!control) return error("no control");
    return waitFor(timeout, [&] { return windowText(control) == args; });
  }
  if (verb == "waitpos") {
    const int position = std::atoi(nextWord(args).c_str());
    const int timeout = std::atoi(nextWord(args).c_str());
    return waitFor(timeout, [&] { return progressPosition() >= position; });
  }
  if (verb == "clicktime") {
    const int id = std::atoi(nextWord(args).c_str());
    const int position = std::atoi(nextWord(args).c_str());
    const int timeout = std::atoi(nextWord(args).c_str());
    const int interval = args.empty() ? 2 : std::atoi(args.c_str());
    const double start = nowMs();
    if (std::string clicked = click(mainWindow, id); clicked != "{\"ok\":true}") return clicked;
    return waitFor(
        timeout, [&] { return progressPosition() >= position; }, start, interval);
  }
  if (verb == "gone") {
    const int timeout = std::atoi(args.c_str());
    const double start = nowMs();
    while (IsWindow(mainWindow)) {
      if (nowMs() - start > timeout) return error("timeout");
      Sleep(20);
    }
    return "{\"ok\":true}";
  }
  return error("unknown command: " + verb);
}

}  // namespace

int main() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  std::string pending;
  char buffer[4096];
  for (;;) {
    std::size_t end;
    while ((end = pending.find('\n')) == std::string::npos) {
      DWORD got = 0;
      if (!ReadFile(in, buffer, sizeof buffer, &got, nullptr) || got == 0) return 0;
      pending.append(buffer, got);
    }
    std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "quit") return 0;
    const std::string answer = run(line) + "\n";
    DWORD written = 0;
    WriteFile(out, answer.data(), static_cast<DWORD>(answer.size()), &written, nullptr);
  }
}
