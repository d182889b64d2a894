#include "widgets/main_window.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QStyleFactory>
#include <array>
#include <utility>

#include "catalogue/sources.h"
#include "playback/controller.h"  // the mute button's texts
#include "shell/constants.h"
#include "widgets/channel_model.h"
#include "widgets/channel_view.h"
#include "widgets/emoji_text.h"
#include "widgets/qt_image.h"
#include "widgets/startup_error.h"
#include "widgets/tk_look.h"
#include "widgets/video_area.h"
#include "widgets/volume_slider.h"

namespace kestro {

namespace {

QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QImage load_image(const std::filesystem::path& path) {
  QImage image(QString::fromStdString(path.string()));
  if (image.isNull()) throw unreadable_image(path, too_large_to_read(path));
  return image;
}

// Wraps a widget in margins that do not collapse with its neighbours'.
void add_row(QVBoxLayout* column, QWidget* widget, int margin_x, int margin_y, bool full_width,
             int stretch = 0) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(margin_x, margin_y, margin_x, margin_y);
  row->setSpacing(0);
  if (full_width) {
    row->addWidget(widget);
  } else {
    row->addWidget(widget, 0, Qt::AlignHCenter);
  }
  column->addLayout(row, stretch);
}

// An action not given (yet) does nothing.
template <class... Args>
void run(const std::function<void(Args...)>& action, Args... args) {
  if (action) action(args...);
}

// The search field, with the toolkit's entry border drawn over the room its frame leaves.
class SearchField final : public QLineEdit {
 protected:
  void paintEvent(QPaintEvent* event) override {
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    paint_sunken_frame(painter, rect(), hasFocus());
  }
  void focusInEvent(QFocusEvent* event) override {
    QLineEdit::focusInEvent(event);
    update();
  }
  void focusOutEvent(QFocusEvent* event) override {
    QLineEdit::focusOutEvent(event);
    update();
  }
};

// The category chooser, as the toolkit's read-only themed combobox: a click gives it the focus
// (its own focus stays after a choice), and of its keys only Down does something while its list is
// closed: it opens the list. Qt's own keys (Up, Down, Home, End, the page keys and typed letters
// step through the categories; space and F4 open the list) are not the toolkit's. Every key goes
// on to the shortcuts after, as the search field's do.
class CategoryChooser final : public QComboBox {
 public:
  CategoryChooser() {
    setFocusPolicy(Qt::StrongFocus);
    setMaxVisibleItems(CHOOSER_ROWS);
  }
  void showPopup() override {
    // The list was made while the style still drew Fusion's menu, which scrolls by arrows.
    view()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QComboBox::showPopup();
    // Right below the chooser, as the toolkit places it, rather than over its bottom pixel.
    QWidget* list = view()->window();
    const int below = mapToGlobal(QPoint(0, height())).y();
    if (list->y() == below - 1) list->move(list->x(), below);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Down) {
      showPopup();
      event->accept();
      return;
    }
    event->ignore();
  }
  void keyReleaseEvent(QKeyEvent* event) override { event->ignore(); }
};

QString sunken_frame_rule() {
  return QStringLiteral("border: %1px solid #000; padding: 0;").arg(SUNKEN_FRAME_WIDTH);
}

}  // namespace

MainWindow::MainWindow() {
  setObjectName(QStringLiteral("main"));
  // A click on the picture, a label or the panel's background keeps the focus where it was.
  setFocusPolicy(Qt::NoFocus);
  setWindowTitle(qs(APP_NAME) + QLatin1Char(' ') + qs(VERSION));
  resize(1200, 700);
  // The search field and the list keep room for the toolkit's ring and bevel, which they draw
  // themselves; a selected row's text takes the toolkit's colour, its background the program's.
  setStyleSheet(
      QStringLiteral("QWidget#main { background: #050505; }"
                     "QFrame#left { background: #0b0b0b; border: 2px solid #00e5ff; }"
                     "QFrame#right { background: black; }"
                     "QFrame#left QPushButton { background: #000; color: #00e5ff; border: none; "
                     "padding: 4px 8px; }"
                     "QFrame#left QLabel { background: #0b0b0b; color: #00e5ff; border: none; }"
                     "QLineEdit#search { background: #000; color: #00e5ff; %1 }"
                     "QListView#listbox { background: #000; color: white; %1"
                     " selection-background-color: #00e5ff; selection-color: %2; outline: 0; }"
                     "QWidget#volume_frame, QWidget#btns { background: #0b0b0b; }"
                     // A list below the chooser that shows at most CHOOSER_ROWS rows and
                     // scrolls, rather than Fusion's menu of every row over the chooser.
                     "QComboBox#lang { combobox-popup: 0; }")
          .arg(sunken_frame_rule(), selected_row_text().name()));
}

MainWindow::~MainWindow() = default;

QWidget* MainWindow::video() const { return video_; }

VideoArea* MainWindow::video_area() const { return video_; }

void MainWindow::connect_actions(PanelActions actions) { actions_ = std::move(actions); }

void MainWindow::build_panel(const std::filesystem::path& logo_path, ChannelModel& model,
                             Scheduler& scheduler) {
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  left_ = new QFrame;
  left_->setObjectName(QStringLiteral("left"));
  left_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  right_ = new QFrame;
  right_->setObjectName(QStringLiteral("right"));
  right_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  outer->addWidget(left_);
  outer->addWidget(right_, 1);

  auto* right_layout = new QVBoxLayout(right_);
  right_layout->setContentsMargins(0, 0, 0, 0);
  video_ = new VideoArea(right_, [this] { run(actions_.toggle_fullscreen); });
  right_layout->addWidget(video_);

  auto* column = new QVBoxLayout(left_);
  column->setContentsMargins(2, 2, 2, 2);  // inside the 2-pixel border
  column->setSpacing(0);

  // Logo, exactly 200 x 70.
  logo_image_ = load_image(logo_path);
  auto* logo = new QLabel;
  logo->setObjectName(QStringLiteral("logo"));
  logo->setPixmap(QPixmap::fromImage(scale_logo(logo_image_)));
  logo->setFixedSize(200, 70);
  add_row(column, logo, 0, 10, false);

  // Title.
  auto* title = new QLabel(qs(APP_NAME));
  title->setObjectName(QStringLiteral("title"));
  title->setFont(QFont(QStringLiteral("Segoe UI"), 18, QFont::Bold));
  add_row(column, title, 0, 0, false);

  // Category chooser.
  lang_ = new CategoryChooser;
  lang_->setObjectName(QStringLiteral("lang"));
  lang_->setEditable(false);
  for (const std::string& name : category_names()) lang_->addItem(QString::fromStdString(name));
  lang_->setCurrentIndex(0);
  lang_->setMinimumContentsLength(20);
  lang_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  add_row(column, lang_, 10, 5, true);

  // Search field.
  search_ = new SearchField;
  search_->setObjectName(QStringLiteral("search"));
  // The toolkit's entry: 20 characters, and on each side its ring, its bevel and a pixel of room.
  search_->setMinimumWidth(20 * QFontMetrics(search_->font()).averageCharWidth() +
                           2 * (SUNKEN_FRAME_WIDTH + 1));
  add_row(column, search_, 10, 5, true);

  // Channel list; the state it shows starts empty here, before any handler is connected.
  listbox_ = new ChannelView;
  listbox_->setObjectName(QStringLiteral("listbox"));
  listbox_->setFont(QFont(QStringLiteral("Segoe UI"), 11));
  listbox_->setModel(&model);
  add_row(column, listbox_, 10, 10, true, 1);

  QObject::connect(lang_, &QComboBox::activated, this,
                   [this](int) { run(actions_.category_chosen); });
  search_->installEventFilter(this);
  QObject::connect(search_, &QLineEdit::selectionChanged, this, [this] {
    // Selecting text in the field takes the selection away from the list.
    if (search_->hasSelectedText()) listbox_->clear_selected();
  });
  QObject::connect(listbox_, &ChannelView::row_selected, this,
                   [this](int row) { run(actions_.row_selected, row); });

  // Volume label, slider and mute button; the playback buttons; the other buttons.
  add_row(column, build_volume_area(scheduler), 10, 10, true);
  add_row(column, build_transport_row(), 0, 6, false);
  add_row(column, add_button(QStringLiteral("⭐ Favorite"), &PanelActions::toggle_favorite), 0, 4,
          false);
  // The one button drawn with its frame.
  add_row(column,
          add_button(QStringLiteral("🖥 Fullscreen"), &PanelActions::toggle_fullscreen, false), 0,
          4, false);
  add_row(column, add_button(QStringLiteral("🔊 Audio Info"), &PanelActions::show_audio_info), 0, 4,
          false);
  add_row(column, add_button(QStringLiteral("ℹ About"), &PanelActions::show_about), 0, 4, false);

  // Only the chooser, the search field and the list take the focus and keys of their own; the
  // buttons and the slider act on the pointer alone, so a click never leaves them holding keys.
  // The chooser's open list (a window of its own) keeps its keys too.
  const auto in_chooser = [this](QWidget* widget) {
    for (QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
      if (w == lang_) return true;
    }
    return false;
  };
  for (QWidget* child : left_->findChildren<QWidget*>()) {
    if (!in_chooser(child) && child != search_ && child != listbox_) {
      child->setFocusPolicy(Qt::NoFocus);
    }
  }

  // Pointer motion anywhere in the window reaches show_controls through the application hook.
  setMouseTracking(true);
  for (QWidget* child : findChildren<QWidget*>()) child->setMouseTracking(true);
}

QPushButton* MainWindow::add_button(const QString& text,
                                    const std::function<void()> PanelActions::*action, bool flat) {
  auto* button = new EmojiButton(text);
  button->setFlat(flat);
  QObject::connect(button, &QPushButton::clicked, this, [this, action] { run(actions_.*action); });
  return button;
}

QWidget* MainWindow::build_volume_area(Scheduler& scheduler) {
  // Fusion, Qt's own style, so that the panel's look (the chooser's above all) does not depend on
  // the platform's style; the slider draws itself. setStyle is process-wide: every widget and
  // message box of the program gets it, not only this area; it sits here because this is where the
  // styled widgets are first made, before the slider below.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

  volume_frame_ = new QWidget;
  volume_frame_->setObjectName(QStringLiteral("volume_frame"));
  volume_frame_->setAttribute(Qt::WA_StyledBackground);
  auto* column = new QVBoxLayout(volume_frame_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  volume_label_ = new EmojiLabel;
  volume_label_->setObjectName(QStringLiteral("volume_label"));
  volume_label_->setFont(QFont(QStringLiteral("Segoe UI"), 10, QFont::Bold));
  volume_label_->setAlignment(Qt::AlignCenter);
  add_row(column, volume_label_, 0, 0, false);

  volume_slider_ = new VolumeSlider(scheduler);
  volume_slider_->setObjectName(QStringLiteral("volume_slider"));
  volume_slider_->setRange(0, 100);
  add_row(column, volume_slider_, 0, 5, true);

  mute_btn_ = new EmojiButton(qs(MUTE_TEXT));
  mute_btn_->setObjectName(QStringLiteral("mute_btn"));
  mute_btn_->setFlat(true);
  mute_btn_->setFont(QFont(QStringLiteral("Segoe UI"), 9));
  add_row(column, mute_btn_, 0, 5, true);

  QObject::connect(volume_slider_, &QSlider::valueChanged, this,
                   [this](int value) { run(actions_.volume_moved, value); });
  QObject::connect(mute_btn_, &QPushButton::clicked, this, [this] { run(actions_.toggle_mute); });
  return volume_frame_;
}

QWidget* MainWindow::build_transport_row() {
  btns_ = new QWidget;
  btns_->setObjectName(QStringLiteral("btns"));
  btns_->setAttribute(Qt::WA_StyledBackground);
  auto* layout = new QHBoxLayout(btns_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);  // a margin of 2 on both sides of each button
  const std::array<std::pair<QString, std::function<void()> PanelActions::*>, 3> buttons{{
      {QStringLiteral("⏮"), &PanelActions::previous},
      {QStringLiteral("⏯"), &PanelActions::pause},
      {QStringLiteral("⏭"), &PanelActions::next},
  }};
  for (const auto& [text, action] : buttons) {
    auto* button = new EmojiButton(text);
    button->setFlat(true);
    QObject::connect(button, &QPushButton::clicked, this,
                     [this, action = action] { run(actions_.*action); });
    layout->addWidget(button);
  }
  layout->setContentsMargins(2, 0, 2, 0);
  return btns_;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == search_ && event->type() == QEvent::KeyRelease) run(actions_.search_key_released);
  return false;
}

void MainWindow::set_window_fullscreen(bool on) {
  const Qt::WindowStates state = windowState();
  setWindowState(on ? (state | Qt::WindowFullScreen) : (state & ~Qt::WindowFullScreen));
  run(actions_.mode_changed);
}

bool MainWindow::panel_placed() const { return !left_->isHidden(); }

void MainWindow::place_panel(bool placed) {
  if (!placed) panel_focus_.before_hide(left_, this);
  left_->setVisible(placed);
  if (placed) panel_focus_.after_show(this);
}

void MainWindow::set_pointer_hidden(bool hidden) {
  if (hidden) {
    setCursor(Qt::BlankCursor);
  } else {
    unsetCursor();
  }
}

}  // namespace kestro
