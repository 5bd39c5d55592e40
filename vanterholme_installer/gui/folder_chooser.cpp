// The shell's folder dialog.

#include "core/text.h"
#include "folder_pick.h"
#include "gui/window.h"

namespace vh::gui {
namespace {

// The dialog's item list, released on every way out once the dialog has returned one.
class ItemList {
 public:
  explicit ItemList(PIDLIST_ABSOLUTE list) : list_(list) {}
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ~ItemList() { win32::CoTaskMemFree(list_); }
  PIDLIST_ABSOLUTE get() const { return list_; }

 private:
  PIDLIST_ABSOLUTE list_;
};

}  // namespace

std::string browseFolder(HWND owner) {
  // Zero-filled and made anew each time; the shell writes at most MAX_PATH units into it.
  wchar_t path[1024] = {};
  const auto prompt = win32::u16("选择《岚石前哨 VANTERHOLME》安装目录：");
  BROWSEINFOW info{};
  info.hwndOwner = owner;
  info.lpszTitle = prompt.get();
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;  // 0x41; the tree starts at the desktop
  PIDLIST_ABSOLUTE picked = win32::SHBrowseForFolderW(&info);
  if (picked == nullptr) return {};  // cancelled or closed
  const ItemList list(picked);
  if (!win32::SHGetPathFromIDListW(list.get(), path)) return {};  // no file-system path
  std::u16string text;
  for (std::size_t i = 0; i < std::size(path) && path[i] != L'\0'; ++i) text.push_back(static_cast<char16_t>(path[i]));
  return installer::installFolderFromPick(utf16ToUtf8(text));
}

}  // namespace vh::gui
