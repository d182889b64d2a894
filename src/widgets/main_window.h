#pragma once
// The main window: the control panel on the left (logo, title, category chooser, search field,
// channel list, volume area, buttons), the video area on the right, and the panel's style. It
// holds the widgets and does what the mode switch asks of the window; what the widgets set off
// is handed to the actions given at build time.

#include <QImage>
#include <QWidget>
#include <filesystem>
#include <functional>

#include "core/scheduler.h"
#include "rules/fullscreen.h"
#include "widgets/panel_focus.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace kestro {

class ChannelModel;
class ChannelView;
class VideoArea;

// The toolkit's read-only combobox lists at most this many rows at once (its -height) and
// scrolls the rest.
inline constexpr int CHOOSER_ROWS = 10;

// What the panel's widgets set off; each is called as the widget's signal arrives.
struct PanelActions {
  std::function<void()> category_chosen;
  std::function<void()> search_key_released;
  std::function<void(int)> row_selected;
  std::function<void(int)> volume_moved;
  std::function<void()> toggle_mute;
  std::function<void()> previous;
  std::function<void()> pause;
  std::function<void()> next;
  std::function<void()> toggle_favorite;
  std::function<void()> toggle_fullscreen;  // the button and a double click on the video
  std::function<void()> show_audio_info;
  std::function<void()> show_about;
  std::function<void()> mode_changed;  // after the window entered or left fullscreen
};

// Closing it ends the program.
class MainWindow final : public QWidget, public FullscreenView {
 public:
  MainWindow();
  ~MainWindow() override;

  // Builds the panel and the video area over `model`; the slider's repeats run on `scheduler`,
  // which outlives the window. Throws StartupError when the logo cannot be read. The widgets run
  // no action until connect_actions().
  void build_panel(const std::filesystem::path& logo_path, ChannelModel& model,
                   Scheduler& scheduler);
  void connect_actions(PanelActions actions);

  QFrame* left() const { return left_; }
  QFrame* right() const { return right_; }
  QWidget* video() const;
  VideoArea* video_area() const;  // the same widget, for the pictures it paints
  QComboBox* lang() const { return lang_; }
  QLineEdit* search() const { return search_; }
  ChannelView* listbox() const { return listbox_; }
  QWidget* volume_frame() const { return volume_frame_; }
  QSlider* volume_slider() const { return volume_slider_; }
  QLabel* volume_label() const { return volume_label_; }
  QPushButton* mute_btn() const { return mute_btn_; }
  QWidget* btns() const { return btns_; }

  // FullscreenView
  void set_window_fullscreen(bool on) override;
  bool panel_placed() const override;
  void place_panel(bool placed) override;
  void set_pointer_hidden(bool hidden) override;

 private:
  QWidget* build_volume_area(Scheduler& scheduler);
  QWidget* build_transport_row();
  QPushButton* add_button(const QString& text, const std::function<void()> PanelActions::*action,
                          bool flat = true);
  bool eventFilter(QObject* watched, QEvent* event) override;

  PanelActions actions_;
  PanelFocus panel_focus_;
  QImage logo_image_;
  QFrame* left_ = nullptr;
  QFrame* right_ = nullptr;
  VideoArea* video_ = nullptr;
  QComboBox* lang_ = nullptr;
  QLineEdit* search_ = nullptr;
  ChannelView* listbox_ = nullptr;
  QWidget* volume_frame_ = nullptr;
  QSlider* volume_slider_ = nullptr;
  QLabel* volume_label_ = nullptr;
  QPushButton* mute_btn_ = nullptr;
  QWidget* btns_ = nullptr;
};

}  // namespace kestro
