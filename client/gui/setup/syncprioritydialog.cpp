/*
 * Builds a modal dialog with three radio buttons and turns the checked one into a sync direction.
 * The constructor lays out the form, connects the buttons, fills in the texts and only then fixes
 * the final size. A call to show stores the path, and accept sends that same path with the
 * direction through prioritySelected. The caller is not blocked meanwhile: the answer comes by
 * signal, and cancelling sends nothing.
 */
#include "setup/syncprioritydialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QVariant>

#include "runtime/translations.h"

namespace {

// The # selectors match object names set in the constructor and the class selectors match the
// "class" property, so a label renamed there loses its bold text.
const char* const kStyle =
    ".bg { background-color: #FFFFFF; border: 1px solid #9f9f9f; }\n"
    ".flat { border-radius: 3%; padding: 5%; }\n"
    ".error-msg { color: #CA1A1A; }\n"
    "QLineEdit[class~=\"flat\"] { border: 1px solid #9f9f9f; }\n"
    "QLineEdit[class~=\"flat\"]:focus { border: 1px solid #9f9f9f; }\n"
    "QLabel#label, QLabel#choiceLbl, QLabel#msgLbl { font-weight: bold; }\n";

QString translated(const char* key) { return translate_key(QString::fromLatin1(key)); }

// The markup makes QLabel treat the text as rich text. A null italic key leaves the italic line
// empty, as for the remote and local choices.
QString choiceText(const char* bold, const char* text, const char* italic) {
  return QStringLiteral("<b>") + translated(bold) + QStringLiteral("</b><br>") + translated(text) + QStringLiteral("<br><i>") +
         (italic ? translated(italic) : QString()) + QStringLiteral("</i>");
}

QLabel* named(const QString& name, QWidget* parent) {
  auto* made = new QLabel(parent);
  made->setObjectName(name);
  return made;
}

}  // namespace

SyncPriorityDialog::SyncPriorityDialog(QWidget* parent, Qt::WidgetAttribute attribute) : QDialog(parent, Qt::WindowFlags()) {
  registerSelectionTypes();
  setObjectName(QStringLiteral("SyncPriorityDialog"));
  resize(514, 480);
  setMaximumSize(514, 480);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setModal(true);
  setWindowTitle(QString());
  // Set before the style sheet, so that the .bg rule already matches when the sheet is applied.
  setProperty("class", QStringLiteral("bg"));
  setStyleSheet(QString::fromLatin1(kStyle));

  auto* column = new QVBoxLayout(this);
  column->setObjectName(QStringLiteral("verticalLayout"));
  auto* top = new QHBoxLayout();
  top->setObjectName(QStringLiteral("horizontalLayout_5"));
  top->addItem(new QSpacerItem(40, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
  column->addLayout(top);
  QLabel* msgLbl = named(QStringLiteral("msgLbl"), this);
  column->addWidget(msgLbl);
  pathLbl = named(QStringLiteral("pathLbl"), this);
  pathLbl->setTextFormat(Qt::PlainText);  // a local path, never markup
  column->addWidget(pathLbl);
  column->addItem(new QSpacerItem(20, 30, QSizePolicy::Minimum, QSizePolicy::Fixed));
  QLabel* title = named(QStringLiteral("label"), this);
  column->addWidget(title);
  QLabel* choiceLbl = named(QStringLiteral("choiceLbl"), this);
  column->addWidget(choiceLbl);
  column->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Fixed));

  // Makes one row, a radio button with wrapped text beside it, hands the button back through the
  // reference and returns the label, whose text is set later. The buttons share the dialog as
  // parent, so Qt unchecks the others when one is checked.
  auto choiceRow = [&](const char* layoutName, const char* buttonName, const char* labelName, QRadioButton*& choice) {
    auto* row = new QHBoxLayout();
    row->setObjectName(QString::fromLatin1(layoutName));
    choice = new QRadioButton(this);
    choice->setObjectName(QString::fromLatin1(buttonName));
    choice->setFocusPolicy(Qt::NoFocus);
    row->addWidget(choice, 0, Qt::AlignTop);
    QLabel* text = named(QString::fromLatin1(labelName), this);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(text, 1, Qt::AlignTop);
    column->addLayout(row);
    return text;
  };
  // The three choices breathe apart, and what room is left stays above the buttons.
  QLabel* mergeLbl = choiceRow("horizontalLayout_2", "mergeChoice", "mergeLbl", mergeChoice);
  mergeChoice->setChecked(true);
  column->addSpacing(12);
  QLabel* remoteLbl = choiceRow("horizontalLayout_3", "remoteChoice", "remoteLbl", remoteChoice);
  column->addSpacing(12);
  QLabel* localLbl = choiceRow("horizontalLayout_4", "localChoice", "localLbl", localChoice);
  column->addStretch(1);

  auto* buttons = new QHBoxLayout();
  buttons->setObjectName(QStringLiteral("horizontalLayout"));
  buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  auto* cancelBtn = new QPushButton(this);
  cancelBtn->setObjectName(QStringLiteral("cancelBtn"));
  cancelBtn->setProperty("class", QStringLiteral("Button secondary"));
  buttons->addWidget(cancelBtn);
  auto* acceptBtn = new QPushButton(this);
  acceptBtn->setObjectName(QStringLiteral("acceptBtn"));
  acceptBtn->setProperty("class", QStringLiteral("Button primary"));
  acceptBtn->setEnabled(false);
  buttons->addWidget(acceptBtn);
  column->addLayout(buttons);

  adjustSize();
  setAttribute(attribute);
  // Cancel hides the dialog directly, without passing through reject.
  connect(cancelBtn, &QPushButton::clicked, this, &QWidget::hide);
  connect(acceptBtn, &QPushButton::clicked, this, &SyncPriorityDialog::accept);
  acceptBtn->setEnabled(true);

  msgLbl->setText(translated("WIZZARD_ROOT_FOLDER_DESC"));
  title->setText(translated("CV_GUI_NEW_SYNC_TITLE"));
  choiceLbl->setText(translated("CV_GUI_NEW_SYNC_CHOICE"));
  mergeLbl->setText(choiceText("CV_GUI_NEW_SYNC_BIDIR_BOLD", "CV_GUI_NEW_SYNC_BIDIR", "CV_GUI_NEW_SYNC_BIDIR_ITALIC"));
  remoteLbl->setText(choiceText("CV_GUI_NEW_SYNC_REMOTE_BOLD", "CV_GUI_NEW_SYNC_REMOTE", nullptr));
  localLbl->setText(choiceText("CV_GUI_NEW_SYNC_LOCAL_BOLD", "CV_GUI_NEW_SYNC_LOCAL", nullptr));
  cancelBtn->setText(translated("CV_GUI_CANCEL_BUTTON"));
  acceptBtn->setText(translated("CV_GUI_ACCEPT_BUTTON"));
  // setWindowFlags hides a visible widget, so it is called here, before the dialog is first shown.
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  // The form's whole size: the fit to the texts narrowed and shortened it until the longer
  // languages' word-wrapped choices were cramped or cut off.
  resize(maximumWidth(), maximumHeight());
}

// Returns at once, so the caller goes on while the dialog is open. A second call replaces the path
// that accept will send.
void SyncPriorityDialog::show(const QString& path) {
  root = path;
  pathLbl->setText(path);
  setVisible(true);
}

void SyncPriorityDialog::accept() {
  // Hidden before the signal, so the dialog is already gone while the receivers run.
  // QDialog::accept is not called, so its accepted signal is not emitted from here.
  hide();
  SyncDirection direction;
  if (mergeChoice->isChecked())
    direction = syncdirection::merge;
  else if (remoteChoice->isChecked())
    direction = syncdirection::platformFirst;
  else if (localChoice->isChecked())
    direction = syncdirection::computerFirst;
  else
    return;
  emit prioritySelected(root, direction);
}

// The Escape key arrives here through QDialog's key handling.
void SyncPriorityDialog::reject() { hide(); }

void SyncPriorityDialog::closeEvent(QCloseEvent* event) {
  // Closed from its frame, the dialog is only hidden: the setup needs it again after a cancel.
  event->ignore();
  hide();
}
