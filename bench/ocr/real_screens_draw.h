#pragma once
// Drawing the real-screen frames with the real programs: xterm on private
// Xvfb servers (one bare for window captures, one with openbox for the whole
// screen) and headless Chromium on the pages of bench/ocr/real_screens/.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "common/result.h"
#include "ocr-helper/geometry.h"
#include "real_screens_corpus.h"
#include "support/xsession.h"

namespace real_screens {

struct DrawnFrame {
  Truth truth;
  ocr_helper::Frame picture;
  std::filesystem::path png;   // the picture as the program wrote it
  std::filesystem::path page;  // the page Chromium drew, for pages
};

// The size of one xterm character cell in pixels.
struct CellSize {
  double width_px = 0;
  double height_px = 0;
};

class Drawer {
 public:
  // `work`: a folder for the pictures, pages and the programs' own files;
  // `templates`: the folder of the page templates.
  Drawer(std::filesystem::path work, std::filesystem::path templates);
  ~Drawer();
  Drawer(const Drawer&) = delete;
  Drawer& operator=(const Drawer&) = delete;

  // Refuses a font that fontconfig would replace by another: the frame would
  // not show what its truth says it was drawn in.
  static common::Status check_font(const std::string& family);

  // One terminal at a time: the frames share the X servers. Not for
  // several threads.
  common::Result<DrawnFrame> draw_terminal(const FrameSpec& spec);
  // Any number at once.
  common::Result<DrawnFrame> draw_page(const FrameSpec& spec) const;

  // The cell sizes measured so far, per font and size ("Noto Sans Mono CJK JP 14").
  const std::map<std::string, CellSize>& cells() const { return m_cells; }

 private:
  common::Result<const support::XSession*> session(bool whole_screen);
  common::Result<CellSize> cell_size(const std::string& font, int size_pt);

  std::filesystem::path m_work;
  std::filesystem::path m_templates;
  std::unique_ptr<support::XSession> m_windows;  // no window manager: the terminal's own window is captured
  std::unique_ptr<support::XSession> m_screen;   // openbox: the whole screen is captured
  std::map<std::string, CellSize> m_cells;
  int m_counter = 0;
};

}  // namespace real_screens
