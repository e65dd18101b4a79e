#include "main/messagedialog.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "api/dialoghooks.h"
#include "runtime/translations.h"

MessageDialog::MessageDialog(int type, int buttons, const QString& text, QWidget* parent) : QDialog(parent) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("MessageBox");
  setMinimumWidth(360);
  auto* grid = new QGridLayout(this);
  grid->setObjectName("gridLayout");
  grid->setContentsMargins(0, 0, 0, 0);
  auto* frame = new QFrame(this);
  frame->setObjectName("frame");
  grid->addWidget(frame, 0, 0);
  auto* column = new QVBoxLayout(frame);
  column->setSpacing(12);
  column->setContentsMargins(20, 20, 20, 20);

  auto* heading = new QHBoxLayout();
  title = new QLabel(QStringLiteral("title"), frame);
  title->setObjectName("title");
  heading->addWidget(title);
  heading->addStretch();
  column->addLayout(heading);

  message = new QLabel(text, frame);
  message->setObjectName("message");
  message->setWordWrap(true);
  column->addWidget(message, 1);

  scrollArea = new QScrollArea(frame);
  scrollArea->setObjectName("scrollArea");
  scrollArea->setWidgetResizable(true);
  detailText = new QTextBrowser();
  detailText->setObjectName("detailText");
  scrollArea->setWidget(detailText);
  column->addWidget(scrollArea);

  auto* row = new QHBoxLayout();
  row->addStretch();
  detailBtn = new QPushButton(translate_key("MSGBOX_DETAILS"), frame);
  detailBtn->setObjectName("detailBtn");
  detailBtn->setCheckable(true);
  auto* cancelBtn = new QPushButton(translate_key("MSGBOX_CANCEL"), frame);
  cancelBtn->setObjectName("cancelBtn");
  auto* continueBtn = new QPushButton(translate_key("MSGBOX_CONTINUE"), frame);
  continueBtn->setObjectName("continueBtn");
  auto* okBtn = new QPushButton(translate_key("MSGBOX_OK"), frame);
  okBtn->setObjectName("okBtn");
  for (QPushButton* b : {detailBtn, cancelBtn, continueBtn, okBtn}) row->addWidget(b);
  row->addStretch();
  column->addLayout(row);

  connect(okBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(continueBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(detailBtn, &QPushButton::clicked, scrollArea, &QWidget::setVisible);

  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  setModal(true);
  setWindowTitle(QStringLiteral("  "));
  static const char* const kTitles[] = {"POPUP_INFO", "POPUP_ALERT", "POPUP_ERROR"};
  if (type >= Info && type <= Error) title->setText(translate_key(kTitles[type]));
  okBtn->setVisible(buttons & Ok);
  cancelBtn->setVisible(buttons & Cancel);
  continueBtn->setVisible(buttons & Continue);
  connect(detailBtn, &QPushButton::clicked, this, &MessageDialog::updateDetails);
  setDetails(QString());
  adjustSize();
}

void MessageDialog::setTitle(const QString& text) { title->setText(text); }

void MessageDialog::setDetails(const QString& details) {
  detailText->setPlainText(details);
  detailBtn->setChecked(false);
  detailBtn->setVisible(!details.isEmpty());
  updateDetails();
}

void MessageDialog::updateDetails() {
  if (detailBtn->isChecked()) {
    scrollArea->show();
    detailBtn->hide();
  } else {
    scrollArea->hide();
  }
  adjustSize();
}

void install_message_dialog_hooks() {
  hooks::MessageDialog::install_open([](int type, int buttons, const QString& text) -> QObject* {
    auto* dialog = new MessageDialog(type, buttons, text, QApplication::activeWindow());
    dialog->show();
    return dialog;
  });
  hooks::MessageDialog::install_run([](int type, int buttons, const QString& text, const QString& heading) {
    QPointer<MessageDialog> dialog = new MessageDialog(type, buttons, text, QApplication::activeWindow());
    dialog->setTitle(heading);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog->exec();
  });
}
