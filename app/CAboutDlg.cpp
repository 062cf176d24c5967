// The About box.
#include "app/CAboutDlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#ifndef TARNWICK_VERSION
#error "TARNWICK_VERSION comes from the project's version"
#endif

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("about");
  setWindowTitle(QString("About ") + appTitle);
  // The picture, title, version and OK button stack top to bottom in this layout.
  auto* layout = new QVBoxLayout(this);
  auto* picture = new QLabel(this);
  picture->setPixmap(QPixmap(":/tarnwick/about.png"));
  picture->setAlignment(Qt::AlignCenter);
  layout->addWidget(picture);
  titleLabel = new QLabel(appTitle, this);
  titleLabel->setAlignment(Qt::AlignCenter);
  layout->addWidget(titleLabel);
  versionLabel = new QLabel(VersionText(), this);
  versionLabel->setAlignment(Qt::AlignCenter);
  layout->addWidget(versionLabel);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, this);
  buttons->setCenterButtons(true);
  // As the default button, OK is pressed by Enter.
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
  // The dialog takes its layout's size hint and cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString CAboutDlg::VersionText() {
  // The version macro is required at build time by the #error check and is appended as it stands.
  return QString("Version: ") + TARNWICK_VERSION;
}
