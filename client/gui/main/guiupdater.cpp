/*
 * Turns what the engine left on the message bus into signals, one polling pass at a time.
 * guiRefresh reads the counters and settings first, then empties the bus group by group, decoding
 * records inside guarded so that a bad one costs itself and not the pass. Finished transfers do
 * not go out at once: they gather in pendingTransfers over several passes and leave as a single
 * notification when the engine has no events left. notificationsOffUntil is set by takeMessages at
 * the end of a pass, so it governs takeLogRecords from the next pass on.
 */
#include "main/guiupdater.h"

#include <QTimer>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <exception>
#include <vector>

#include "events/eventmanager.h"
#include "events/handover.h"
#include "runtime/applogger.h"
#include "runtime/msgdispatch.h"
#include "store/configurationmanager.h"
#include "transfer/connectionspeedmanager.h"

namespace {

QString text_of(const genericcontainer<std::string>& rec, const char* key) {
  return QString::fromStdString(rec.get<std::string>(key));
}

// A record that lacks a key or holds another type is skipped, never let out of the pass.
template <class Fn>
void guarded(const char* group, Fn&& fn) {
  // A throw abandons the rest of fn, so fn must read the fields it needs before it emits; the
  // caller's loop then goes on with the next record.
  try {
    fn();
  } catch (const std::exception&) {
    log_warning(QStringLiteral("[GUI] Enregistrement illisible ignore dans %1").arg(QLatin1String(group)));
  }
}

}  // namespace

// Queued connections copy their arguments through Qt's meta-type system, so these types must be
// registered before a signal carries them across threads. Registering twice is harmless, so the
// constructor can call this as well.
void register_gui_updater_types() {
  qRegisterMetaType<connection_state::value>("connection_state::value");
  qRegisterMetaType<error_callback>("error_callback");
  qRegisterMetaType<remote_storage_error_type::remote_storage_error_type>(
      "remote_storage_error_type::remote_storage_error_type");
}

GuiUpdater::GuiUpdater() { register_gui_updater_types(); }

GuiUpdater::~GuiUpdater() = default;

void GuiUpdater::run() {
  // Created here and not in the constructor, so that the timer belongs to the updater thread and
  // ticks in the loop that exec runs.
  auto* timer = new QTimer();
  // The GuiUpdater object belongs to the thread that created it, so an automatic connection would
  // queue guiRefresh over there; the direct one runs it on this thread.
  connect(timer, &QTimer::timeout, this, &GuiUpdater::guiRefresh, Qt::DirectConnection);
  timer->setInterval(kIntervalMs);
  timer->start();
  exec();
  timer->stop();
  delete timer;
  handover::send(this);  // for the race checker: the hub's wait for this thread is Qt's
}

void GuiUpdater::guiRefresh() {
  // Read once and used by the whole pass; the first read creates the event manager here.
  EventManager* events = EventManager::getInstance();
  // With 3 events queued, 1 running and 2 pending downloads this gives 2. Transfers are released
  // at exactly 0.
  const int remaining = events->queuedEventCount() + events->runningEventCount() - events->pendingDownloads();

  emit sendConnexionState(static_cast<connection_state::value>(apimanager::instance()->get_connection_state()));

  const configuration settings = configurationmanager::getInstance()->getConfiguration();
  takeLogRecords(remaining, settings.transfersNotifications, settings.locksNotifications);
  removeEndedTransfers();
  takeErrorNotices();
  takeTaskOperations();
  takeMessages();
}

void GuiUpdater::takeTaskOperations() {
  for (auto& rec : msgdispatch::instance()->take("task_op_group")) {
    guarded("task_op_group", [&] {
      const int task = rec->get<int>("task_op_taskid");
      // The persist flag is read for a stop only, so a record of an added task may lack it.
      if (rec->get<bool>("task_op_added"))
        emit taskAdded(task);
      else
        emit taskStopped(task, rec->get<bool>("task_op_persist"));
    });
  }
}

void GuiUpdater::takeLogRecords(int remaining, bool transfersNotifications, bool locksNotifications) {
  std::list<std::unique_ptr<record>> records = msgdispatch::instance()->take("gui_msgs");
  bool notify = transfersNotifications;
  // The deadline is compared with local time, so it must be posted as local time. Until it passes,
  // finished transfers are dropped and not kept for later; the first pass after it clears it.
  if (notify && !notificationsOffUntil.is_not_a_date_time()) {
    if (notificationsOffUntil < boost::posix_time::microsec_clock::local_time()) {
      notificationsOffUntil = boost::posix_time::ptime();
    } else {
      notify = false;
    }
  }
  for (auto& rec : records) {
    guarded("gui_msgs", [&] {
      switch (rec->get<guilogging::guilogging>("type")) {
        case guilogging::ERROR_TEXT:
          // Error texts go out whatever the notification settings and the deadline say.
          emit sendErrorMessage(text_of(*rec, "message"));
          break;
        case guilogging::TRANSFER_DONE:
          if (notify) {
            rec->get<std::string>("message");  // a record kept must be readable when released
            // Ownership moves to pendingTransfers and leaves a null pointer in records, so rec
            // must not be read after this.
            pendingTransfers.push_back(std::move(rec));
          }
          break;
        case guilogging::LOCK_NOTICE:
          // Lock notices follow their own setting; the deadline does not hold them back.
          if (locksNotifications) emit notifyLock(text_of(*rec, "message"));
          break;
        default:
          // State texts reach the hub through its own reading of the connection state.
          break;
      }
    });
  }
  // The counter goes back to 0 while nothing waits, so a first transfer is taken at 1 and can
  // leave at 4, three passes or about 1.5 s later, together with those that joined it. If events
  // remain then, it waits for the first pass with none. The initial value of 4 lets the very first
  // pass release at once.
  ++releaseCounter;
  if (releaseCounter >= 4 && remaining == 0) releaseFinishedTransfers();
  if (pendingTransfers.empty()) releaseCounter = 0;
}

// Two or more transfers are reported by their number, a single one by its text. That text is read
// without guarded, which is why takeLogRecords tests it before keeping a record.
void GuiUpdater::releaseFinishedTransfers() {
  const std::size_t count = pendingTransfers.size();
  if (count >= 2) {
    emit notifyTransfers(static_cast<quint32>(count));
  } else if (count == 1) {
    emit notifyTransfer(text_of(*pendingTransfers.front(), "message"));
  }
  pendingTransfers.clear();
}

void GuiUpdater::removeEndedTransfers() { ConnectionSpeedManager::getInstance()->removeEndedTransfers(); }

void GuiUpdater::takeErrorNotices() {
  for (const auto& notice : msgdispatch::instance()->take("error_notif_group")) {
    guarded("error_notif_group", [&] {
      // Removed notices and retry results reach nobody.
      if (notice->has_key("error_notif_added") && notice->get<bool>("error_notif_added")) emitErrorNotice(*notice);
    });
  }
}

// The generic object fields change meaning and type with the error type. Each case reads its
// fields into locals before it emits, so an unreadable one sends no signal at all. The id and the
// callbacks are read through lambdas because path2long_at_init uses neither.
void GuiUpdater::emitErrorNotice(const record& n) {
  const auto id = [&] { return static_cast<quint32>(n.get<unsigned int>("error_notif_id")); };
  const auto callbacks = [&] { return n.get<error_callback>("error_notif_callbcks"); };
  switch (n.get<error_type::error_type>("error_notif_type")) {
    case error_type::path2long: {
      const quint32 i = id();
      const QString path = text_of(n, "error_notif_obj");
      const QString link = text_of(n, "error_notif_obj2");
      emit notifyPathTooLongError(i, path, link, callbacks());
      break;
    }
    case error_type::path2long_at_init: {
      const QString folder = text_of(n, "error_notif_obj");
      QStringList paths;
      // Here the second object is a list of paths, where path2long has a single string.
      for (const std::string& p : n.get<std::list<std::string>>("error_notif_obj2")) paths << QString::fromStdString(p);
      emit notifyPathTooLongAtInit(folder, paths);
      break;
    }
    case error_type::invalid_case: {
      const quint32 i = id();
      const QString path = text_of(n, "error_notif_obj");
      emit notifyInvalidCaseError(i, path, callbacks());
      break;
    }
    case error_type::insufficient_remote_storage: {
      const quint32 i = id();
      const auto kind = n.get<remote_storage_error_type::remote_storage_error_type>("error_notif_obj");
      const QString link = text_of(n, "error_notif_obj2");
      const QString folder = text_of(n, "error_notif_obj3");
      const quint64 used = n.get<std::uint64_t>("error_notif_obj4");
      const quint64 quota = n.get<std::uint64_t>("error_notif_obj5");
      emit notifyInsufficientRemoteStorage(i, kind, link, folder, used, quota, callbacks());
      break;
    }
    case error_type::invalid_remote_name: {
      const quint32 i = id();
      const QString path = text_of(n, "error_notif_obj");
      emit notifyInvalidRemoteName(i, path, callbacks());
      break;
    }
    case error_type::insufficient_local_storage: {
      const quint32 i = id();
      emit notifyInsufficientLocalStorage(i, callbacks());
      break;
    }
    case error_type::insufficient_remote_right: {
      const quint32 i = id();
      const QString path = text_of(n, "error_notif_obj");
      emit notifyInsufficientRemoteRight(i, path, callbacks());
      break;
    }
    default:
      break;
  }
}

void GuiUpdater::takeMessages() {
  msgdispatch* bus = msgdispatch::instance();
  // Several close requests in one pass give one signal.
  if (!bus->take_messages_with_key("msg_close_app").empty()) emit askAppToQuit();
  // One signal per request, so that each waiting engine thread gets its answer.
  for (std::size_t n = bus->take_messages_with_key("msg_reset_passwd").size(); n > 0; --n) emit askUsrPasswordReset();
  bus->take_messages_with_key("msg_sync_paused");
  const auto deadlines = bus->take_messages_with_key("msg_dis_notifs");
  if (!deadlines.empty()) {
    guarded("msg_dis_notifs", [&] {
      // An unreadable value throws before the assignment and leaves the earlier deadline standing;
      // a not-a-date-time value turns the notifications back on.
      notificationsOffUntil = deadlines.front()->get<boost::posix_time::ptime>("msg_dis_notifs");
    });
  }
}
