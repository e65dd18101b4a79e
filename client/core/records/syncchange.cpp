/*
 * Turns a selective-sync change into text for the log. The type flags are handled in four groups,
 * and a group with no bit set is left out. Two helpers render a group: one gives a letter or dot
 * per flag for the short form, the other joins words for the long form. Logging uses the short
 * form, and nothing here modifies the change.
 */
#include "records/syncchange.h"

#include <QStringList>

#include "runtime/applogger.h"

namespace {

// Folder ids of the platform's top folders read as names; ids travel as unsigned 64-bit.
QString folder_text(quint64 raw) {
  // The cast brings back the negative ids: 0xFFFFFFFFFFFFFFFF becomes -1 and reads as ROOT.
  const auto id = static_cast<qint64>(raw);
  switch (id) {
    case 0: return QStringLiteral("ERROR");
    case -1: return QStringLiteral("ROOT");
    case -2: return QStringLiteral("SHARED");
    case -3: return QStringLiteral("COMPANY");
    default: return QString::number(id);
  }
}

QString letters(quint32 type, std::initializer_list<std::pair<quint32, char>> bits) {
  QString out;
  // An unset flag still takes a dot, so each letter keeps its column: type 0x45 gives "add:S..F"
  // and "del:..F".
  for (const auto& b : bits) out += (type & b.first) ? QChar(b.second) : QChar('.');
  return out;
}

QString words(quint32 type, std::initializer_list<std::pair<quint32, const char*>> bits) {
  QStringList out;
  for (const auto& b : bits) {
    // Unset flags are skipped, so type 0x45 gives "ajout=soi|fichiers" and "suppr=fichiers".
    if (type & b.first) out << QString::fromLatin1(b.second);
  }
  return out.join('|');
}

}  // namespace

QString syncchange::state_name(quint8 state) {
  switch (state) {
    case Pending: return QStringLiteral("Pending");
    case Running: return QStringLiteral("Running");
    case Finished: return QStringLiteral("Finished");
    default: return QString::number(state);
  }
}

QString syncchange::to_string(bool short_form) const {
  const quint32 t = type_;
  if (short_form) {
    QString add, del, on, off;
    if (t & 0xF) {
      add = QStringLiteral("add:") +
            letters(t, {{AddSelf, 'S'}, {AddRecursive, 'R'}, {AddFolders, 'D'}, {AddFiles, 'F'}});
    }
    // The add bits alone reach at most 15, so a larger low byte means a bit from 0x10 up is set.
    if ((t & 0xFF) > 15) {
      del = QStringLiteral("del:") + letters(t, {{DelSelf, 'S'}, {DelFolders, 'D'}, {DelFiles, 'F'}});
    }
    if (t & 0xF00) {
      on = QStringLiteral("on:") + letters(t, {{OnSelf, 'S'}, {OnFolders, 'D'}, {OnFiles, 'F'}});
    }
    if (t & 0xF000) {
      off = QStringLiteral("off:") + letters(t, {{OffSelf, 'S'}, {OffFolders, 'D'}, {OffFiles, 'F'}});
    }
    // The widths match the full groups, such as 8 for "add:SRDF"; an empty group becomes spaces,
    // which keeps successive log lines aligned.
    return QStringLiteral("%1 %2 %3 %4 id:%5 target:%6 parent:%7")
        .arg(add, 8)
        .arg(del, 7)
        .arg(on, 6)
        .arg(off, 7)
        .arg(QString::number(id_), 4, QChar('.'))
        .arg(folder_text(target_id_), 7, QChar('.'))
        .arg(folder_text(parent_id_), 7, QChar('.'));
  }
  // Target and parent stay numeric here, so the root shows as -1 rather than ROOT.
  QString out = QStringLiteral("id=%1 cible=%2 parent=%3")
                    .arg(id_)
                    .arg(static_cast<qint64>(target_id_))
                    .arg(static_cast<qint64>(parent_id_));
  if (t & 0xF) {
    out += QStringLiteral(" ajout=") + words(t, {{AddSelf, "soi"},
                                                 {AddFolders, "dossiers"},
                                                 {AddFiles, "fichiers"},
                                                 {AddRecursive, "recursif"}});
  }
  if (t & 0xF0) {
    out += QStringLiteral(" suppr=") +
           words(t, {{DelSelf, "soi"}, {DelFolders, "dossiers"}, {DelFiles, "fichiers"}});
  }
  if (t & 0xF00) {
    out += QStringLiteral(" activer=") +
           words(t, {{OnSelf, "soi"}, {OnFolders, "dossiers"}, {OnFiles, "fichiers"}});
  }
  if (t & 0xF000) {
    out += QStringLiteral(" desactiver=") +
           words(t, {{OffSelf, "soi"}, {OffFolders, "dossiers"}, {OffFiles, "fichiers"}});
  }
  return out;
}

void syncchange::log(const QString& message, bool error) const {
  applogger::instance()->log(("[DBG] Sync change [" + to_string(true) + "] " + message).toStdString(), error ? 4 : 2, 0);
}
