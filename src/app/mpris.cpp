#include "app/mpris.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QMetaProperty>
#include <QSlider>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "app/guard.h"
#include "app/kestro_app.h"
#include "core/lifetime.h"
#include "shell/constants.h"
#include "widgets/channel_model.h"

namespace kestro {

namespace {

const QString ROOT_INTERFACE = QStringLiteral("org.mpris.MediaPlayer2");
const QString PLAYER_INTERFACE = QStringLiteral("org.mpris.MediaPlayer2.Player");
// The standard's own path for "no track" (nothing started yet).
const QString NO_TRACK = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");
// The engine opens and pauses on its own threads, so a command shows in its state a little later.
// These re-reads after each command are the only times the state is looked at unasked.
constexpr std::array<int, 2> STATE_REREADS = {250, 1000};
// RequestName's flag and answers, as D-Bus numbers them.
constexpr uint DO_NOT_QUEUE = 4;
constexpr uint PRIMARY_OWNER = 1;
constexpr uint ALREADY_OWNER = 4;

QDBusMessage bus_method(const QString& method) {
  return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                        QStringLiteral("/org/freedesktop/DBus"),
                                        QStringLiteral("org.freedesktop.DBus"), method);
}

QString status_text(EngineState state) {
  switch (state) {
    case EngineState::playing:
      return QStringLiteral("Playing");
    case EngineState::paused:
      return QStringLiteral("Paused");
    case EngineState::stopped:
      break;
  }
  return QStringLiteral("Stopped");
}

QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// The object at MPRIS_PATH; the two adaptors below publish its calls and properties.
class MprisObject final : public QObject, public Mpris {
 public:
  MprisObject(KestroApp& app, Engine& engine, std::shared_ptr<Scheduler> scheduler,
              QDBusConnection bus);
  ~MprisObject() override;

  // org.mpris.MediaPlayer2
  void raise();
  void quit();
  bool fullscreen() const { return app_.fullscreen().is_fullscreen(); }
  void set_fullscreen(bool on);
  // Publishes the object and asks for the first free name; false when the object cannot be
  // published. The names are asked for one after the other, each answer awaited in the loop.
  bool publish();

  // org.mpris.MediaPlayer2.Player
  QString playback_status() const { return status_text(engine_.playback_state()); }
  QVariantMap metadata() const;
  double volume() const { return app_.window()->volume_slider()->value() / 100.0; }
  void set_volume(double volume);
  void next();
  void previous();
  void play_pause();
  void play();
  void pause();

 private:
  void changed(AppChange change);
  void reread_state();
  void announce(const QString& interface, const QVariantMap& properties);
  void request_name(std::vector<QString> candidates);

  KestroApp& app_;
  Engine& engine_;
  std::shared_ptr<Scheduler> scheduler_;
  QDBusConnection bus_;
  QString service_;  // the name taken on the bus, once registered
  Lifetime lifetime_;

  // What the desktop was told last, so that only real changes are announced.
  QString status_;
  bool fullscreen_ = false;
  double volume_ = 0;
  // The channel started last, as it was at its start: a search or a reload changes the rows.
  int starts_ = 0;
  QString title_;
  QString album_;
};

class RootAdaptor final : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(QString Identity READ identity)
  Q_PROPERTY(QString DesktopEntry READ desktop_entry)
  Q_PROPERTY(bool CanQuit READ yes)
  Q_PROPERTY(bool CanRaise READ yes)
  Q_PROPERTY(bool CanSetFullscreen READ yes)
  Q_PROPERTY(bool Fullscreen READ fullscreen WRITE set_fullscreen)
  Q_PROPERTY(bool HasTrackList READ no)
  Q_PROPERTY(QStringList SupportedUriSchemes READ none)
  Q_PROPERTY(QStringList SupportedMimeTypes READ none)

 public:
  explicit RootAdaptor(MprisObject* object) : QDBusAbstractAdaptor(object), object_(object) {}

  QString identity() const { return qs(APP_NAME); }
  QString desktop_entry() const { return QStringLiteral("kestro-tv"); }
  bool yes() const { return true; }
  bool no() const { return false; }
  QStringList none() const { return {}; }
  bool fullscreen() const { return object_->fullscreen(); }
  void set_fullscreen(bool on) { object_->set_fullscreen(on); }

 public Q_SLOTS:
  void Raise() { object_->raise(); }
  void Quit() { object_->quit(); }

 private:
  MprisObject* object_;
};

class PlayerAdaptor final : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ playback_status)
  Q_PROPERTY(QVariantMap Metadata READ metadata)
  Q_PROPERTY(double Volume READ volume WRITE set_volume)
  // Live streams: no position, one speed.
  Q_PROPERTY(qlonglong Position READ position)
  Q_PROPERTY(double Rate READ rate WRITE set_rate)
  Q_PROPERTY(double MinimumRate READ rate)
  Q_PROPERTY(double MaximumRate READ rate)
  Q_PROPERTY(bool CanGoNext READ yes)
  Q_PROPERTY(bool CanGoPrevious READ yes)
  Q_PROPERTY(bool CanPlay READ yes)
  Q_PROPERTY(bool CanPause READ yes)
  Q_PROPERTY(bool CanControl READ yes)
  Q_PROPERTY(bool CanSeek READ no)

 public:
  explicit PlayerAdaptor(MprisObject* object) : QDBusAbstractAdaptor(object), object_(object) {}

  QString playback_status() const { return object_->playback_status(); }
  QVariantMap metadata() const { return object_->metadata(); }
  double volume() const { return object_->volume(); }
  void set_volume(double volume) { object_->set_volume(volume); }
  qlonglong position() const { return 0; }
  double rate() const { return 1.0; }
  void set_rate(double) {}
  bool yes() const { return true; }
  bool no() const { return false; }

 public Q_SLOTS:
  void Next() { object_->next(); }
  void Previous() { object_->previous(); }
  void Pause() { object_->pause(); }
  void PlayPause() { object_->play_pause(); }
  // The program never stops playback; stopping is pausing.
  void Stop() { object_->pause(); }
  void Play() { object_->play(); }
  // CanSeek is false and nothing but the channel list opens a stream: these do nothing.
  void Seek(qlonglong) {}
  void SetPosition(const QDBusObjectPath&, qlonglong) {}
  void OpenUri(const QString&) {}

 Q_SIGNALS:
  void Seeked(qlonglong position);

 private:
  MprisObject* object_;
};

// org.freedesktop.DBus.Properties of the object, in place of Qt's own: Qt converts a value of
// another type into the property's (the string "no" and the integer 1 both turn Fullscreen on),
// where the bus's rule is to refuse it with InvalidArgs and change nothing. An adaptor of this
// name is asked before Qt's built-in one, so Get and GetAll are here too, reading the same
// properties of the two interfaces as Qt does.
class PropertiesAdaptor final : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.DBus.Properties")
  // Nothing of its own in the introspection, which lists the standard interface already.
  Q_CLASSINFO("D-Bus Introspection", "")

 public:
  PropertiesAdaptor(QObject* object, QDBusConnection bus,
                    std::vector<std::pair<QString, QObject*>> interfaces)
      : QDBusAbstractAdaptor(object), bus_(std::move(bus)), interfaces_(std::move(interfaces)) {}

 public Q_SLOTS:
  QDBusVariant Get(const QString& interface, const QString& name, const QDBusMessage& message) {
    QVariant value;
    guarded("Get", [&] {
      if (const Found found = find(interface, name, message); found.owner != nullptr)
        value = found.property.read(found.owner);
    });
    return QDBusVariant(value);
  }

  QVariantMap GetAll(const QString& interface, const QDBusMessage& message) {
    QVariantMap all;
    guarded("GetAll", [&] {
      bool known = false;
      for (const auto& [name, owner] : interfaces_) {
        if (!interface.isEmpty() && interface != name) continue;
        known = true;
        const QMetaObject* meta = owner->metaObject();
        for (int i = first_property(); i < meta->propertyCount(); ++i) {
          const QMetaProperty property = meta->property(i);
          all.insert(QString::fromLatin1(property.name()), property.read(owner));
        }
      }
      if (!known) refuse(message, QDBusError::UnknownInterface, unknown_interface(message));
    });
    return all;
  }

  void Set(const QString& interface, const QString& name, const QDBusVariant& value,
           const QDBusMessage& message) {
    guarded("Set", [&] {
      const Found found = find(interface, name, message);
      if (found.owner == nullptr) return;
      const QString full = found.interface + QLatin1Char('.') + name;
      if (!found.property.isWritable()) {
        refuse(message, QDBusError::PropertyReadOnly,
               QStringLiteral("Property %1 is read-only").arg(full));
        return;
      }
      const QVariant& given = value.variant();
      if (given.metaType() != found.property.metaType()) {
        refuse(
            message, QDBusError::InvalidArgs,
            QStringLiteral("Property %1 is of type '%2', not '%3'")
                .arg(full,
                     QString::fromLatin1(QDBusMetaType::typeToSignature(found.property.metaType())),
                     signature(given)));
        return;
      }
      found.property.write(found.owner, given);
    });
  }

 private:
  // The adaptors' own properties; those before are QObject's.
  static int first_property() { return QDBusAbstractAdaptor::staticMetaObject.propertyCount(); }

  struct Found {
    QObject* owner = nullptr;  // null: not found, and the caller has been answered
    QString interface;
    QMetaProperty property;
  };

  // The property `name` of `interface` (of any of them when it is empty, as Qt does).
  Found find(const QString& interface, const QString& name, const QDBusMessage& message) const {
    bool known = false;
    for (const auto& [iface, owner] : interfaces_) {
      if (!interface.isEmpty() && interface != iface) continue;
      known = true;
      const int index = owner->metaObject()->indexOfProperty(name.toUtf8().constData());
      if (index >= first_property()) return {owner, iface, owner->metaObject()->property(index)};
    }
    if (known) {
      refuse(message, QDBusError::UnknownProperty,
             QStringLiteral("Property %1 was not found in object %2")
                 .arg(interface.isEmpty() ? name : interface + QLatin1Char('.') + name,
                      message.path()));
    } else {
      refuse(message, QDBusError::UnknownInterface, unknown_interface(message));
    }
    return {};
  }

  static QString unknown_interface(const QDBusMessage& message) {
    return QStringLiteral("Interface %1 was not found in object %2")
        .arg(message.arguments().value(0).toString(), message.path());
  }

  static QString signature(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QDBusArgument>())
      return qvariant_cast<QDBusArgument>(value).currentSignature();
    return QString::fromLatin1(QDBusMetaType::typeToSignature(value.metaType()));
  }

  void refuse(const QDBusMessage& message, QDBusError::ErrorType type, const QString& text) const {
    message.setDelayedReply(true);
    bus_.send(message.createErrorReply(type, text));
  }

  QDBusConnection bus_;
  std::vector<std::pair<QString, QObject*>> interfaces_;
};

MprisObject::MprisObject(KestroApp& app, Engine& engine, std::shared_ptr<Scheduler> scheduler,
                         QDBusConnection bus)
    : app_(app), engine_(engine), scheduler_(std::move(scheduler)), bus_(std::move(bus)) {
  auto* root = new RootAdaptor(this);
  auto* player = new PlayerAdaptor(this);
  new PropertiesAdaptor(this, bus_, {{ROOT_INTERFACE, root}, {PLAYER_INTERFACE, player}});
  status_ = playback_status();
  fullscreen_ = fullscreen();
  volume_ = volume();
  app_.set_change_listener([this](AppChange change) {
    guarded("PropertiesChanged", [this, change] { changed(change); });
  });
}

MprisObject::~MprisObject() {
  app_.set_change_listener({});
  // Told, not asked: the bus may be slow to answer, and the connection's end frees it anyway.
  if (!service_.isEmpty()) bus_.send(bus_method(QStringLiteral("ReleaseName")) << service_);
  bus_.unregisterObject(QString::fromLatin1(MPRIS_PATH));
}

bool MprisObject::publish() {
  if (!bus_.registerObject(QString::fromLatin1(MPRIS_PATH), this)) return false;
  const QString name = QString::fromLatin1(MPRIS_SERVICE);
  request_name({name, name + QStringLiteral(".instance") +
                          QString::number(QCoreApplication::applicationPid())});
  return true;
}

// RequestName asynchronously: QDBusConnection::registerService waits for the answer on the
// calling thread, up to libdbus's 25 s.
void MprisObject::request_name(std::vector<QString> candidates) {
  if (candidates.empty()) return;
  const QString candidate = candidates.front();
  candidates.erase(candidates.begin());
  auto* watcher = new QDBusPendingCallWatcher(
      bus_.asyncCall(bus_method(QStringLiteral("RequestName")) << candidate << DO_NOT_QUEUE), this);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                   [this, candidate, candidates](QDBusPendingCallWatcher* w) {
                     w->deleteLater();
                     guarded("RequestName", [&] {
                       const QDBusPendingReply<uint> reply = *w;
                       if (reply.isError())
                         return;  // the bus refused: no player controls, nothing said
                       if (reply.value() == PRIMARY_OWNER || reply.value() == ALREADY_OWNER) {
                         service_ = candidate;
                       } else {
                         request_name(candidates);
                       }
                     });
                   });
}

void MprisObject::raise() {
  guarded("Raise", [this] {
    QWidget* window = app_.window();
    // Before the reveal the window stays hidden, as it does for everything else.
    if (!window->isVisible()) return;
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
  });
}

void MprisObject::quit() {
  guarded("Quit", [this] { app_.window()->close(); });
}

void MprisObject::set_fullscreen(bool on) {
  guarded("Fullscreen", [this, on] {
    if (on != fullscreen()) app_.fullscreen().toggle_fullscreen();
  });
}

QVariantMap MprisObject::metadata() const {
  if (starts_ == 0)
    return {{QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(NO_TRACK))}};
  return {
      {QStringLiteral("mpris:trackid"),
       QVariant::fromValue(
           QDBusObjectPath(QStringLiteral("/org/kestro_tv/start/%1").arg(starts_)))},
      {QStringLiteral("xesam:title"), title_},
      {QStringLiteral("xesam:album"), album_},
  };
}

void MprisObject::set_volume(double volume) {
  guarded("Volume", [this, volume] {
    if (std::isnan(volume)) return;
    // The slider's own path: engine, slider and label, as a program-set slider value does.
    app_.playback().move_slider(static_cast<int>(std::lround(std::clamp(volume, 0.0, 1.0) * 100)));
  });
}

// A script can send thousands a second, each of which would start a player process at once.
void MprisObject::next() {
  guarded("Next", [this] { app_.playback().next_when_settled(); });
}

void MprisObject::previous() {
  guarded("Previous", [this] { app_.playback().previous_when_settled(); });
}

void MprisObject::play_pause() {
  guarded("PlayPause", [this] { app_.playback().pause(); });
}

// Play and Pause are the "⏯" toggle, asked only when it changes the state in the asked direction.
void MprisObject::play() {
  guarded("Play", [this] {
    if (engine_.playback_state() == EngineState::paused) app_.playback().pause();
  });
}

void MprisObject::pause() {
  guarded("Pause", [this] {
    if (engine_.playback_state() == EngineState::playing) app_.playback().pause();
  });
}

void MprisObject::changed(AppChange change) {
  switch (change) {
    case AppChange::channel: {
      const int index = app_.playback().current_index();
      ++starts_;
      // The row's cut: a name of megabytes would make a message the bus refuses, and the bus
      // then drops the whole connection, the name with it.
      title_ = app_.model().shown_name(index);
      album_ = app_.window()->lang()->currentText();
      announce(PLAYER_INTERFACE, {{QStringLiteral("Metadata"), metadata()}});
      reread_state();
      break;
    }
    case AppChange::pause:
      reread_state();
      break;
    case AppChange::mode:
      if (fullscreen() != fullscreen_) {
        fullscreen_ = fullscreen();
        announce(ROOT_INTERFACE, {{QStringLiteral("Fullscreen"), fullscreen_}});
      }
      break;
    case AppChange::volume:
      if (volume() != volume_) {
        volume_ = volume();
        announce(PLAYER_INTERFACE, {{QStringLiteral("Volume"), volume_}});
      }
      break;
  }
}

void MprisObject::reread_state() {
  auto check = [this] {
    const QString status = playback_status();
    if (status == status_) return;
    status_ = status;
    announce(PLAYER_INTERFACE, {{QStringLiteral("PlaybackStatus"), status_}});
  };
  check();
  const LifetimeToken token = lifetime_.token();
  for (int delay : STATE_REREADS) {
    scheduler_->post(delay, [token, check] {
      if (token.alive()) guarded("PlaybackStatus", check);
    });
  }
}

void MprisObject::announce(const QString& interface, const QVariantMap& properties) {
  QDBusMessage signal = QDBusMessage::createSignal(
      QString::fromLatin1(MPRIS_PATH), QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("PropertiesChanged"));
  signal << interface << properties << QStringList();
  bus_.send(signal);
}

std::unique_ptr<Mpris> Mpris::start(KestroApp& app, Engine& engine,
                                    std::shared_ptr<Scheduler> scheduler,
                                    const std::string& connection) {
  const QDBusConnection bus(QString::fromStdString(connection));
  if (!bus.isConnected()) return nullptr;
  auto object = std::make_unique<MprisObject>(app, engine, std::move(scheduler), bus);
  if (!object->publish()) return nullptr;
  return object;
}

}  // namespace kestro

#include "mpris.moc"
